// A strategy of the caller's as a finder: called once per token with the
// window as the strategies take it (its base 4095 bytes before the
// lookahead, the farthest distance 4095, and no match before the call).
// It must not throw; its answers are checked by the loop.
#pragma once

#include <cstdint>

#include "lib/core.h"
#include "lib/find/finder.h"
#include "lib/format.h"

namespace tovra::detail {

class StrategyFinder {
 public:
  static constexpr bool kTrusted = false;

  explicit StrategyFinder(const core::Strategy& strategy) : strategy_(strategy) {}

  void SetPiece(const uint8_t* base, int32_t) { window_ = base; }
  bool MiddleOn() const { return false; }
  template <bool>
  Match Find(int32_t w) const {
    int32_t length = 0;
    int32_t distance = kMaxDistance;
    strategy_.call(strategy_.context, window_ + w - kZeroPrefix, window_ + w, &length, &distance);
    return Match{length, distance};
  }
  void EndBlock(int32_t) {}

 private:
  core::Strategy strategy_;
  const uint8_t* window_ = nullptr;
};

}  // namespace tovra::detail
