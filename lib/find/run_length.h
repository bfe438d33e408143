// Run detection for the indexed finder: how far data goes on repeating at
// one distance d, that is, for how many bytes from p on each equals the
// byte d before it.
//
// Algorithm: compare the bytes with those d back, 32 at a time near the
// start, where most runs end; once a run has lasted a whole m bytes, m a
// multiple of both d and 64, compare with the bytes m back instead, in
// chunks the C library compares fastest, and look through the chunk that
// differs in smaller ones.
//
// Invariant: before each comparison, the first i bytes from p have been
// found equal to the byte d back (i a multiple of the comparison's width
// until the last few). Comparing m back instead of d back is the same
// test once i >= m: byte i and byte i - m then lie in the part that
// repeats every d bytes, congruent modulo d, so byte i equals byte i - d
// exactly when it equals byte i - m.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "lib/unaligned.h"

namespace tovra::detail {
// Included by indexed_finder.h alone, and local to each translation unit as
// it is (see there).
namespace {

// How many bytes from p on, at most n, equal the byte d before them. The
// d bytes before p must be readable.
int32_t RunLength(const uint8_t* p, int32_t d, int32_t n) {
  // Far into a run, the bytes are compared m apart, m a multiple of 64 as
  // well as of d: the two reads are then aligned alike.
  int32_t step = d;
  const auto same32 = [p, &step](int32_t i) {
    const uint8_t* a = p + i;
    const uint8_t* b = a - step;
    return ((Load64(a) ^ Load64(b)) | (Load64(a + 8) ^ Load64(b + 8)) | (Load64(a + 16) ^ Load64(b + 16)) |
            (Load64(a + 24) ^ Load64(b + 24))) == 0;
  };
  const auto same = [p, &step](int32_t i, int32_t count) {
    return std::memcmp(p + i, p + i - step, static_cast<size_t>(count)) == 0;
  };
  // Most runs end soon. One that lasts goes by in chunks that the C
  // library compares fastest (reading overlapping bytes is fine for it),
  // the last one short when that reaches n: a run mostly goes on to the
  // end of the block asked about.
  // Where a chunk differs, it is looked through in smaller ones.
  constexpr int32_t kQuick = 256;
  constexpr int32_t kChunk = 4096;
  constexpr int32_t kPart = 256;
  constexpr int32_t kMaxStep = 2048;
  int32_t i = 0;
  const int32_t quick = std::min(n, kQuick);
  while (i + 32 <= quick && same32(i)) i += 32;
  bool longRun = i + 32 > quick;
  if (const int32_t m = std::lcm(d, 64); longRun && m <= kMaxStep) {
    while (i + 32 <= std::min(n, m) && same32(i)) i += 32;
    longRun = i >= m;
    if (longRun) step = m;
  }
  if (longRun) {
    while (i + kChunk <= n && same(i, kChunk)) i += kChunk;
    if (n - i < kChunk && same(i, n - i)) return n;
    while (i + kPart <= n && same(i, kPart)) i += kPart;
    while (i + 32 <= n && same32(i)) i += 32;
  }
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = Load64(p + i) ^ Load64(p + i - step);
    if (x != 0) return i + (std::countr_zero(x) >> 3);
  }
  while (i < n && p[i] == p[i - step]) ++i;
  return i;
}

}  // namespace
}  // namespace tovra::detail
