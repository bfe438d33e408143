// The optimal level: the smallest stream there is for the data (see
// optimal_parse.cpp).
#pragma once

#include <cstdint>

#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"

namespace tovra::core {

// Encodes the window's input into out as the smallest stream there is for
// it, with up to options.threads threads finding matches (options.testing.chunk,
// when set, the positions each is given at a time); the stream is the same
// at any count. Progress goes as at the other levels, at each token that
// starts at a multiple of 1024, but for the final call, which is the
// caller's. std::bad_alloc when memory cannot be had; exceptions from the
// window's source pass through (it is read on the calling thread alone).
void EncodeOptimal(detail::Window& window, const EncodeOptions& options, detail::TokenWriter& out);

// The same, with the most positions the path holds undecided at first (see
// optimal_parse.cpp): tests make it small, so that the ring grows. Returns
// how many times it did.
int64_t EncodeOptimal(detail::Window& window, const EncodeOptions& options, detail::TokenWriter& out,
                      int32_t pathSpan);

}  // namespace tovra::core
