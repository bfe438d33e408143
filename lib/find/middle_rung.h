// Whether the indexed finder keeps its middle rung, block by block.
//
// The middle rung costs an insertion at every position and saves steps in
// the short chain; which way it comes out depends on the data. Each block
// measures the chain steps per position walked below the long rung in the
// state it ran in, and the next block runs in the state that the latest
// figures of both call cheaper, an insertion counted as kMiddleInsertCost
// steps. Now and then a block runs in the other state to refresh its
// figure; the longer the choice holds, the rarer these probes. The choice
// changes only the time a search takes, never its answer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lib/tuning.h"

namespace tovra::detail {

class MiddleRungChoice {
 public:
  // Chain steps walked below the long rung since the block began; the
  // walks add to it.
  int32_t steps = 0;

  // Where a block ends, at position w, having run with the middle rung
  // on or not: whether the next one runs with it.
  bool Next(bool on, int32_t w) {
    rate_[on ? 1 : 0] = static_cast<float>(steps) / static_cast<float>(std::max(1, w - blockStart_));
    steps = 0;
    blockStart_ = w;
    if (rate_[1] < 0) {
      probing_ = true;  // the first block with it
      return true;
    }
    const bool cheaper = rate_[0] > rate_[1] + tuning::kMiddleInsertCost;
    if (probing_) {
      probing_ = false;
      probeGap_ = cheaper == on ? tuning::kFirstProbeGap : std::min(2 * probeGap_, tuning::kLastProbeGap);
      untilProbe_ = probeGap_;
      return cheaper;
    }
    if (--untilProbe_ <= 0) {
      probing_ = true;
      return !cheaper;
    }
    return cheaper;
  }

  explicit MiddleRungChoice(int32_t start) : blockStart_(start) {}

 private:
  int32_t blockStart_;
  float rate_[2] = {-1, -1};  // steps per position without and with the middle rung
  bool probing_ = false;
  int32_t probeGap_ = tuning::kFirstProbeGap;
  int32_t untilProbe_ = tuning::kFirstProbeGap;
};

}  // namespace tovra::detail
