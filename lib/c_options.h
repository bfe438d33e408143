// The C API's reading of a caller's tovra_options, which may be an older
// header's, smaller one (options.size says how large), and its checks of
// the buffers it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/core.h"
#include "lib/tovra.h"

namespace tovra::api {

// The size of 1.2's tovra_options, the last before in_order and
// ignore_header: up to `threads`, and the padding that rounds it up.
inline constexpr size_t kOptionsSize12 =
    (offsetof(tovra_options, threads) + sizeof(int) + alignof(tovra_options) - 1) / alignof(tovra_options) *
    alignof(tovra_options);

// Whether a caller's options hold the field of `bytes` bytes at `offset`:
// a caller built against an older header sets a smaller size. A field
// added after 1.2 may lie in what was the padding at the end of 1.2's
// struct (in_order does, where pointers are 8 bytes), which 1.2's size
// covers; so such a field must also lie past 1.2's size.
bool OptionsHold(const tovra_options* options, size_t offset, size_t bytes);

// The smallest tovra_options there has been (1.0's: size, progress and its
// context). A smaller size, a struct never initialised (zero-filled) among
// them, is the caller's fault, not options to ignore.
inline constexpr size_t kOptionsSize10 = offsetof(tovra_options, progress_context) + sizeof(void*);
bool OptionsValid(const tovra_options* options);

Progress ProgressOf(const tovra_options* options);

// The encoder's options for a level and the caller's options, once the
// input's size is one it can take.
tovra_status EncodeOptionsFor(int level, const tovra_options* options, size_t srcSize,
                              core::EncodeOptions& encode);

// How the caller's options have the header taken (ignore_header came in 1.3.0).
core::Header HeaderUse(const tovra_options* options);

// Whether the whole stream goes out in order (in_order came in 1.3.0).
bool InOrder(const tovra_options* options);

// Whether two ranges of memory share a byte (an empty one shares none).
bool Overlap(const void* a, size_t aSize, const void* b, size_t bSize);

}  // namespace tovra::api
