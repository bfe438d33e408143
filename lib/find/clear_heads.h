// What a finder tells the next one in the same memory of its chain heads.
#pragma once

namespace tovra::detail {

// Whether a finder's chain heads are all zero: those of the long and short
// rungs, and those of the middle rung; level 0 when none is known.
struct ClearHeads {
  int level = 0;
  bool chains = false;
  bool middle = false;
};

}  // namespace tovra::detail
