// Indexed match search: the same tokens as the built-in strategies' full
// scans, found through hash chains. See match_index.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/encode/token_list.h"
#include "lib/encode/token_writer.h"
#include "lib/format.h"
#include "lib/encode/window.h"

namespace tovra::detail {

enum class IndexedLevel { Bytes, Pairs, Quads };

// Encodes the window's input at `level` (not None) into out.
void EncodeIndexed(IndexedLevel level, Window& window, const Progress& progress,
                   TokenWriter& out);

// A parse at a level (not None) that may start at any position and go on
// from where it stopped: the tokens it records are those the whole input's
// parse has wherever the two share a token's start.
class IndexedParser {
 public:
  // `end`: the window index just past the input.
  static std::unique_ptr<IndexedParser> Make(IndexedLevel level, int32_t end);
  virtual ~IndexedParser() = default;
  // Records the tokens that start in [from, stop) of the parse from
  // `from` (the first call's from, or where the last call ended), and
  // returns where the next one starts.
  virtual int32_t Parse(Window& window, const Progress& progress, TokenList& out, int32_t from,
                        int32_t stop) = 0;
  // As new, with its tables' memory kept: the next call's from is free.
  virtual void Restart() = 0;
};

}  // namespace tovra::detail
