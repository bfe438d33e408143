// The optimal level: the smallest stream there is for the data (see
// optimal_parse.cpp).
#pragma once

#include <cstdint>

#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "lib/tuning.h"

namespace tovra::core {

// Encodes the window's input into out as the smallest stream there is for
// it, with up to options.threads threads finding matches (options.jobSize,
// when set, the positions each is given at a time); the stream is the same
// at any count. Progress goes as at the other levels, at each token that
// starts at a multiple of 1024, but for the final call, which is the
// caller's. `pathSpan` is the most positions the path holds undecided at
// first (see optimal_parse.cpp; a smaller one makes the ring grow sooner);
// returns how many times it grew. std::bad_alloc when memory cannot be
// had; exceptions from the window's source pass through (it is read on the
// calling thread alone).
int64_t EncodeOptimal(detail::Window& window, const EncodeOptions& options, detail::TokenWriter& out,
                      int32_t pathSpan = tuning::kPathSpan);

}  // namespace tovra::core
