// The four match-search strategies, exactly as the format's levels define
// them. Each scans every candidate from distance 2 up to the distance passed
// in, nearest first; a candidate replaces the best only with a strictly
// greater score, and the scan stops at the first score of 18. Distance 1 is
// never examined. These are the yardstick that the library's levels must
// agree with token for token.
#include "codec/match_finders.h"

#include <cstring>

namespace tovra {
namespace {

constexpr int32_t kMaxMatch = 18;       // the longest reference
constexpr int32_t kMaxDistance = 4095;  // the farthest, and the window's bytes before the lookahead

// Whether n bytes agree, compared as one unit from any address.
template <size_t n>
inline bool Agree(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, n) == 0;
}

// 2-byte units while they agree (the pair is read before the count is
// tested), then one single byte.
inline int32_t Score16(const uint8_t* a, const uint8_t* b) {
  int32_t count = 0;
  while (Agree<2>(a + count, b + count) && count < kMaxMatch) count += 2;
  if (count != 0 && count != kMaxMatch && a[count] == b[count]) ++count;
  return count;
}

// 4-byte units while they agree, then single bytes; fewer than four agreeing
// leading bytes score nothing.
inline int32_t Score32(const uint8_t* a, const uint8_t* b) {
  int32_t count = 0;
  while (Agree<4>(a + count, b + count) && count < kMaxMatch) count += 4;
  if (count > kMaxMatch - 1) return kMaxMatch;
  if (count == 0) return 0;
  while (a[count] == b[count] && count < kMaxMatch) ++count;
  return count;
}

// Single bytes, at most min(18, distance + 1) of them.
inline int32_t Score8(const uint8_t* a, const uint8_t* b, int32_t j) {
  int32_t limit = j + kMaxMatch - 1 < kMaxDistance ? j + kMaxMatch - 1 : kMaxDistance;
  int32_t n = limit - j + 1;
  int32_t count = 0;
  while (count < n && a[count] == b[count]) ++count;
  return count;
}

template <typename ScoreFn>
inline void Scan(const uint8_t* windowBase, int32_t& length, int32_t& distance, ScoreFn score) {
  int32_t best = 0;
  const int32_t maxDistance = distance;
  if (maxDistance >= 2) {
    // Window index j lies kMaxDistance - j bytes back: from distance 2 on.
    for (int32_t j = kMaxDistance - 2; j >= kMaxDistance - maxDistance; --j) {
      int32_t s = score(windowBase + j, j);
      if (s > best) {
        best = s;
        distance = kMaxDistance - j;
        if (s == kMaxMatch) break;
      }
    }
  }
  length = best > 2 ? best : 0;
}

}  // namespace

void FindMatchNone(const uint8_t*, const uint8_t*, int32_t& length, int32_t&) { length = 0; }

void FindMatch8(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance) {
  Scan(windowBase, length, distance,
       [lookahead](const uint8_t* c, int32_t j) { return Score8(lookahead, c, j); });
}

void FindMatch16(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance) {
  Scan(windowBase, length, distance,
       [lookahead](const uint8_t* c, int32_t) { return Score16(lookahead, c); });
}

void FindMatch32(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance) {
  Scan(windowBase, length, distance,
       [lookahead](const uint8_t* c, int32_t) { return Score32(lookahead, c); });
}

}  // namespace tovra
