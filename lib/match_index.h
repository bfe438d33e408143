// Indexed match search: the same tokens as the built-in strategies' full
// scans, found through hash chains. See match_index.cpp.
#pragma once

#include <cstdint>

#include "lib/token_writer.h"
#include "lib/format.h"
#include "lib/window.h"

namespace tovra::detail {

enum class IndexedLevel { None, Bytes, Pairs, Quads };

// The level whose indexed search gives the strategy's answers, or None for
// a strategy that must be called as it is.
IndexedLevel IndexedLevelOf(MatchFinder strategy) noexcept;

// Encodes the window's input at `level` (not None) into out.
void EncodeIndexed(IndexedLevel level, Window& window, const Progress& progress,
                   TokenWriter& out);

}  // namespace tovra::detail
