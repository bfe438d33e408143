// One of the four strategies as another one, which the codec calls once
// per token (through the C API's strategy option) rather than search for
// it as the library's level of the same number: the yardstick that a
// level's stream is held against.
#pragma once

#include <cstdint>

#include "codec/module.h"

namespace tovra::test {

template <MatchFinder F>
void PerToken(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance) {
  F(windowBase, lookahead, length, distance);
}

inline MatchFinder CalledPerToken(MatchFinder strategy) {
  if (strategy == FindMatchNone) return PerToken<FindMatchNone>;
  if (strategy == FindMatch8) return PerToken<FindMatch8>;
  if (strategy == FindMatch16) return PerToken<FindMatch16>;
  if (strategy == FindMatch32) return PerToken<FindMatch32>;
  return strategy;
}

}  // namespace tovra::test
