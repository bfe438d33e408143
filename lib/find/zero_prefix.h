// Scoring the zero prefix: the 4095 zero bytes in front of the data, which
// a reference may reach into, are no part of the index.
//
// A candidate at window index c <= kPrefixEnd starts with r = 4095 - c zero
// bytes followed by the input. Against a lookahead with z leading zeros,
// every candidate with r > z scores the same (L = z), so only those with r
// up to z + 1 need a look, and none when z < 3. They are farther than every
// data candidate, so they win only with a strictly greater score.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lib/find/hash_chain.h"
#include "lib/format.h"

namespace tovra::detail {

inline constexpr int32_t kPrefixEnd = kZeroPrefix - 3;  // 4092: the last all-zero key

// The best candidate in the zero prefix at distance >= minDist from w (0
// when none scores), nearest first; sets dist.
inline int32_t SearchZeroPrefix(const uint8_t* win, int32_t w, int32_t minDist, int32_t& dist) {
  int32_t c = std::min(kPrefixEnd, w - minDist);
  const int32_t lo = std::max(0, w - kMaxDistance);
  if (c < lo) return 0;
  const uint8_t* a = win + w;
  int32_t zeros = 0;
  while (zeros < kMaxMatch && a[zeros] == 0) ++zeros;
  if (zeros < 3) return 0;
  int32_t best = 0;
  for (; c >= lo; --c) {
    const int32_t len = Agree18(win + c, a);
    if (len > best) {
      best = len;
      dist = w - c;
      if (best == kMaxMatch) break;
    }
    if (kZeroPrefix - c > zeros) break;  // all farther ones score the same
  }
  return best;
}

}  // namespace tovra::detail
