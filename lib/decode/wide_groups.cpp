// The wide decoder: a whole group's eight tokens at once. One shuffle,
// chosen by the flag byte, lays each token's bytes into a 16-bit lane (a
// reference's two, a literal's one); lane arithmetic then gives every
// token's length, where it starts in the output (a prefix sum of the
// lengths) and, for a reference, its distance, so that each token is one
// 32-byte copy: from the stream for a literal, from distance bytes back for
// a reference. The copies go in token order, each writing past its token
// bytes that the next ones overwrite; the flag byte's bit tells nothing
// but which source a copy takes, so no branch depends on it.
//
// Invariant: a copy reads only bytes that are final, so a reference whose
// distance is below its length (its run repeats itself) is made by
// CopyRun instead, in a slower pass over the group taken only for such
// groups; and the 4096 bytes before the output are readable, so that no
// distance reaches outside it.
#include "lib/decode/wide_groups.h"

#include <array>
#include <cstring>

#include "lib/decode/decode_groups.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRA_WIDE_GROUPS 1
#include <immintrin.h>
#else
#define TOVRA_WIDE_GROUPS 0
#endif

namespace tovra::core::groups {

#if TOVRA_WIDE_GROUPS

namespace {

// Per flag byte, the shuffle that puts token k's bytes (after the flag
// byte) into lane k: a reference's b1 low and b2 high; a literal's byte
// low and 0x80 high, which the shuffle reads as a zero byte and the lane
// arithmetic as the sign of a literal's lane.
struct alignas(16) Pick {
  uint8_t byte[16];
};
constexpr auto kPicks = [] {
  std::array<Pick, 256> t{};
  for (unsigned f = 0; f < 256; ++f) {
    uint8_t at = 0;
    for (int k = 0; k < 8; ++k) {
      t[f].byte[2 * k] = at;
      if (f >> k & 1u) {
        t[f].byte[2 * k + 1] = 0x80;
        at += 1;
      } else {
        t[f].byte[2 * k + 1] = static_cast<uint8_t>(at + 1);
        at += 2;
      }
    }
  }
  return t;
}();

}  // namespace

bool WideGroupsRun() noexcept { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) void DecodeWideGroups(const uint8_t*& ip, const uint8_t* const end,
                                                      const uint8_t* const stop, uint8_t* const out,
                                                      int64_t& written, const int64_t lastRoomAt) {
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i ringHigh = _mm_set1_epi16(0x0F00);
  const __m128i nibble = _mm_set1_epi16(0x000F);
  const __m128i bias = _mm_set1_epi16(kLengthBias);
  const __m128i ring = _mm_set1_epi16(kWindowSize - 1);
  const __m128i one = _mm_set1_epi16(1);
  const uint8_t* p = ip;
  int64_t w = written;
  while (end - p >= kWideReadable && w <= lastRoomAt) {
    const unsigned flags = p[0];
    const int64_t size = kGroupBytes[flags];
    if (stop - p < size) break;
    if (flags == 0xFF) {  // eight literals, common enough in machine code to pay for the test
      std::memcpy(out + w, p + 1, 8);
      w += 8;
      p += 9;
      continue;
    }
    const uint8_t* const tokens = p + 1;
    uint8_t* const dst = out + w;
    const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(kPicks[flags].byte));
    const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tokens)), pick);
    const __m128i literal = _mm_srai_epi16(pick, 15);  // all ones in a literal's lane
    // Lengths: the nibble + 3 for a reference, 1 for a literal (whose
    // lane's high byte is zero: 3 less 2).
    const __m128i length = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(_mm_srli_epi16(lanes, 8), nibble), bias),
                                         _mm_add_epi16(literal, literal));
    __m128i sum = _mm_add_epi16(length, _mm_slli_si128(length, 2));
    sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
    const __m128i start = _mm_slli_si128(sum, 2);  // where each token starts, from dst
    // Distances: (P - R - 18) mod 4096, 0 read as 4096, P = w + start.
    const __m128i position =
        _mm_or_si128(_mm_and_si128(lanes, lowByte), _mm_and_si128(_mm_srli_epi16(lanes, 4), ringHigh));
    const __m128i from = _mm_add_epi16(start, _mm_set1_epi16(static_cast<int16_t>(w - kOffsetBias - 1)));
    const __m128i distance = _mm_add_epi16(_mm_and_si128(_mm_sub_epi16(from, position), ring), one);
    // Each copy's source: from dst for a reference, from the tokens for a
    // literal (its offset there, and the tokens' offset from dst, 64 bits).
    const __m128i source =
        _mm_blendv_epi8(_mm_sub_epi16(start, distance), _mm_and_si128(pick, lowByte), literal);
    const __m256i tokensFromDst = _mm256_set1_epi64x(tokens - dst);
    const __m128i highHalf = _mm_unpackhi_epi64(source, source);
    const __m128i highLiteral = _mm_unpackhi_epi64(literal, literal);
    alignas(32) int64_t sources[8];
    alignas(16) uint16_t starts[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sources),
                       _mm256_add_epi64(_mm256_cvtepi16_epi64(source),
                                        _mm256_and_si256(tokensFromDst, _mm256_cvtepi16_epi64(literal))));
    _mm256_store_si256(reinterpret_cast<__m256i*>(sources + 4),
                       _mm256_add_epi64(_mm256_cvtepi16_epi64(highHalf),
                                        _mm256_and_si256(tokensFromDst, _mm256_cvtepi16_epi64(highLiteral))));
    _mm_store_si128(reinterpret_cast<__m128i*>(starts), start);
    const auto repeats = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_andnot_si128(literal, _mm_cmpgt_epi16(length, distance))));
    if (repeats == 0) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
      for (int k = 0; k < 8; ++k) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + sources[k]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + starts[k]), bytes);
      }
    } else {
      alignas(16) uint16_t distances[8];
      alignas(16) uint16_t lengths[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(distances), distance);
      _mm_store_si128(reinterpret_cast<__m128i*>(lengths), length);
      for (int k = 0; k < 8; ++k) {
        if (repeats >> (2 * k) & 1u) {
          CopyRun(out, w + starts[k], distances[k], lengths[k]);
        } else {
          const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + sources[k]));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + starts[k]), bytes);
        }
      }
    }
    w += _mm_extract_epi16(sum, 7);
    p += size;
  }
  ip = p;
  written = w;
}

#else

bool WideGroupsRun() noexcept { return false; }

void DecodeWideGroups(const uint8_t*&, const uint8_t*, const uint8_t*, uint8_t*, int64_t&, int64_t) {}

#endif

}  // namespace tovra::core::groups
