// Indexed match search: the same tokens as the built-in strategies' full
// scans, found through hash chains. See match_index.cpp.
#pragma once

#include <cstdint>

#include "lib/token_writer.h"
#include "lib/format.h"
#include "lib/window.h"

namespace tovra::detail {

enum class IndexedLevel { Bytes, Pairs, Quads };

// Encodes the window's input at `level` (not None) into out.
void EncodeIndexed(IndexedLevel level, Window& window, const Progress& progress,
                   TokenWriter& out);

}  // namespace tovra::detail
