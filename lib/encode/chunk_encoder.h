// A greedy parse of part of the input, for the parallel encoder: the
// encoder's token loop from any position on, its tokens recorded apart
// from their groups (token_list.h), since where they fall in the groups is
// known only once everything before them is joined.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/encode/token_list.h"
#include "lib/encode/window.h"
#include "lib/format.h"

namespace tovra::detail {

// A parse of [start, ...): its tokens, where it ends (the next token's
// start) and the multiples of 1024 where it starts a token.
struct PartParse {
  int32_t start = 0;
  int32_t end = 0;
  TokenList list;
  int32_t markBase = 0;  // the multiple of 1024 of bit 0, in units of 1024
  std::vector<uint64_t> marks;

  // Empty, for a parse from `from` that stops before `to` or soon after.
  void Prepare(int32_t from, int32_t to);
  // The progress report a parse is run with: it marks.
  Progress Marker();
  bool Marked(int32_t position) const {
    const auto bit = static_cast<size_t>((position >> 10) - markBase);
    return (bit >> 6) < marks.size() && ((marks[bit >> 6] >> (bit & 63)) & 1);
  }
  TokenCursor Begin() const { return TokenCursor{0, 0, start}; }
  bool AtEnd(const TokenCursor& at) const { return at.token == list.tokens; }
  // Whether its latter half is (nearly) all references of the longest
  // length: runs and periodic data, where parses from different starts
  // stay out of step. (The first half may be where such data starts.)
  bool EndsAllLongest() const;
};

class ChunkEncoder {
 public:
  // For a greedy level's parses of an input whose window ends at `end`.
  static std::unique_ptr<ChunkEncoder> Make(int level, int32_t end);
  virtual ~ChunkEncoder() = default;
  // Appends to `out` the tokens that start in [from, stop) of the parse
  // from `from` (the first call's from, or where the last call ended), and
  // returns where the next one starts.
  virtual int32_t Encode(Window& window, const Progress& progress, TokenList& out, int32_t from,
                         int32_t stop) = 0;
  // As new, with its tables' memory kept: the next call's from is free.
  virtual void Restart() = 0;
};

}  // namespace tovra::detail
