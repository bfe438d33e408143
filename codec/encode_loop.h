// The encoder's token loop, shared by the per-token strategy call and the
// indexed search: greedy, one pass, each token decided by the finder's
// answer at its own position.
#pragma once

#include "codec/token_writer.h"
#include "codec/tovra.h"
#include "codec/window.h"

namespace tovra::detail {

// finder(current, length, distance) answers at window index `current`;
// Finder::kKeepsContract says whether its answers need no checking.
template <typename Finder>
inline void EncodeTokens(const Window& window, const Progress& progress, Finder& finder,
                  TokenWriter& out) {
  const int32_t n = window.Size();
  const uint8_t* w = window.Begin();
  const int32_t end = kWindowFront + n;
  int32_t current = kWindowFront;
  while (current < end) {
    const int32_t position = current - kWindowFront;
    if (progress && (position & (kProgressStep - 1)) == 0) progress(position, n);
    int32_t length = 0;
    int32_t distance = kMaxDistance;
    finder(current, length, distance);
    const int32_t left = end - current;
    if (length > left) length = left;
    // A strategy outside the contract must not produce a stream that decodes
    // to other data: no longer than a reference holds, no distance it cannot.
    // (The built-in searches keep to it.)
    if constexpr (!Finder::kKeepsContract) {
      if (length > kMaxMatch) length = kMaxMatch;
      if (distance < 1 || distance > kMaxDistance) length = 0;
    }
    if (length < kMinMatch) {
      out.Literal(w[current]);
      length = 1;
    } else {
      out.Reference(position, distance, length);
    }
    current += length;
    out.EndToken(current >= end);
  }
}

}  // namespace tovra::detail
