// Indexed match search.
//
// What it must reproduce: at window index w, among the candidates at
// distances d = 2 .. 4095, the nearest one with the greatest score, where the
// score is min(L, 18) for levels 2 and 3 (level 3 counting only L >= 4) and
// min(L, 18, d + 1) for level 1; L is the number of leading bytes in which
// w and w - d agree, over the window as the encoder lays it out (zero bytes
// in front of and behind the input). A score below 3 is no match, so only
// candidates that agree in their first 3 (level 3: 4) bytes matter.
//
// Invariant of the index: for every key length K of the ladder, the chain
// of K holds, nearest first, every data position c < w - 1 whose K-byte hash
// equals w's, so it holds every candidate with L >= K (and perhaps some
// with other bytes, which the search rejects by their L). The positions of
// the zero prefix are not in the chains; they are scored in closed form.
//
// The search walks the ladder from the longest key down. At rung K it knows
// that no candidate has L >= K' (the rung above; 19 at the top), so a walk
// can stop as soon as it meets L = K' - 1, and the first rung that finds
// any candidate with L >= K has found the greatest score and, walking
// nearest first, its nearest candidate. The long rungs keep walks short in
// repetitive data (indentation, runs, periodic records), where a single
// 3-byte chain holds hundreds of positions that share a prefix but none of
// the longer match; the short rungs mostly stop at their first candidate.
//
// Candidates in the zero prefix (window index c <= 4092) start with
// r = 4095 - c zero bytes followed by the input. Against a lookahead with z
// leading zeros, every r > z scores the same (L = z), so only r up to z + 1
// need a look, and only when z >= 3.
//
// Level 1 caps a candidate's score at d + 1, which only matters below d =
// 17: those 15 candidates are scored directly, the rest through the index.
#include "codec/match_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "codec/window.h"
#include "platform/errors.h"

namespace tovra::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the comparisons assume little-endian loads");

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Leading bytes in which a and b agree, at most 18. Reads 18 bytes of each.
inline int32_t Agree18(const uint8_t* a, const uint8_t* b) {
  uint64_t x = Load64(a) ^ Load64(b);
  if (x != 0) return std::countr_zero(x) >> 3;
  x = Load64(a + 8) ^ Load64(b + 8);
  if (x != 0) return 8 + (std::countr_zero(x) >> 3);
  const uint32_t y = static_cast<uint32_t>(Load16(a + 16) ^ Load16(b + 16));
  if (y != 0) return 16 + (std::countr_zero(y) >> 3);
  return 18;
}

constexpr int32_t kPrefixEnd = kWindowFront - 3;  // 4092: last all-zero-key position
constexpr int32_t kFirstIndexed = kPrefixEnd + 1;  // 4093

}  // namespace

struct IndexedFinder::State {
  struct Rung {
    int32_t key;   // bytes hashed
    int32_t bits;  // of the head table
    std::vector<int32_t> head;
    std::vector<uint16_t> back;  // ring: distance to the previous position in the chain, 0 for none
  };

  const uint8_t* win;
  int32_t end;        // window index just past the input
  int32_t minScore;   // 3, or 4 at level 3
  bool capByDistance;  // level 1
  int32_t inserted = kFirstIndexed;  // positions below this are in the chains
  std::vector<Rung> rungs;  // longest key first

  static uint32_t Hash(const uint8_t* p, int32_t key, int32_t bits) {
    constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
    uint64_t h;
    if (key <= 8) {
      h = (Load64(p) << (64 - 8 * key)) * k1;
    } else {
      const uint64_t hi = key >= 16 ? Load64(p + 8) : Load64(p + 8) << (64 - 8 * (key - 8));
      uint64_t top = 0;
      if (key > 16) top = static_cast<uint64_t>(Load16(p + 16)) << (64 - 8 * (key - 16));
      h = (Load64(p) * k1) ^ ((hi ^ (top >> 1)) * k2);
      h ^= h >> 29;
      h *= k1;
    }
    return static_cast<uint32_t>(h >> (64 - bits));
  }

  void Insert(int32_t upTo) {  // positions [inserted, upTo)
    for (int32_t c = inserted; c < upTo; ++c) {
      const uint8_t* p = win + c;
      for (Rung& r : rungs) {
        int32_t& h = r.head[Hash(p, r.key, r.bits)];
        const int32_t gap = c - h;
        r.back[static_cast<size_t>(c) & 4095] = static_cast<uint16_t>(gap <= 4095 ? gap : 0);
        h = c;
      }
    }
    if (upTo > inserted) inserted = upTo;
  }

  // Best candidate in the chains with lo <= c <= hi, scoring L >= key; stops
  // at `stop`. Returns the score (key - 1 when none) and sets dist.
  int32_t Walk(const Rung& r, int32_t w, int32_t lo, int32_t hi, int32_t stop, int32_t& dist) const {
    const uint8_t* a = win + w;
    int32_t best = r.key - 1;
    int32_t c = r.head[Hash(a, r.key, r.bits)];
    while (c >= lo) {
      if (c <= hi && win[c + best] == a[best]) {
        const int32_t len = Agree18(win + c, a);
        if (len > best) {
          best = len;
          dist = w - c;
          if (best >= stop) break;
        }
      }
      const int32_t gap = r.back[static_cast<size_t>(c) & 4095];
      if (gap == 0) break;
      c -= gap;
    }
    return best;
  }

  // Best over the data positions at distance >= minDist.
  int32_t SearchChains(int32_t w, int32_t minDist, int32_t& dist) const {
    const int32_t lo = std::max(kFirstIndexed, w - kMaxDistance);
    const int32_t hi = w - minDist;
    if (hi < lo) return 0;
    int32_t stop = kMaxMatch;
    for (const Rung& r : rungs) {
      const int32_t best = Walk(r, w, lo, hi, stop, dist);
      if (best >= r.key) return best;
      stop = r.key - 1;
    }
    return 0;
  }

  // Best over the zero prefix at distance >= minDist.
  int32_t SearchPrefix(int32_t w, int32_t minDist, int32_t& dist) const {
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
      if (kWindowFront - c > zeros) break;  // all farther ones score the same
    }
    return best;
  }

  int32_t SearchFrom(int32_t w, int32_t minDist, int32_t& dist) const {
    int32_t chainDist = 0;
    const int32_t chains = SearchChains(w, minDist, chainDist);
    if (chains == kMaxMatch) {
      dist = chainDist;
      return chains;
    }
    int32_t prefixDist = 0;
    const int32_t prefix = SearchPrefix(w, minDist, prefixDist);
    if (prefix > chains) {  // the prefix lies farther: it must be strictly better
      dist = prefixDist;
      return prefix;
    }
    dist = chainDist;
    return chains;
  }

  void Find(int32_t w, int32_t& length, int32_t& distance) {
    Insert(w - 1);  // distance 1 is never a candidate
    int32_t best = 0;
    int32_t dist = 0;
    if (capByDistance) {
      // Distances 2..16, where the cap d + 1 applies, scored directly.
      const uint8_t* a = win + w;
      for (int32_t d = 2; d <= 16 && best < kMaxMatch; ++d) {
        const int32_t len = std::min(Agree18(a - d, a), d + 1);
        if (len > best) {
          best = len;
          dist = d;
        }
      }
      if (best < kMaxMatch) {
        int32_t farDist = 0;
        const int32_t far = SearchFrom(w, 17, farDist);
        if (far > best) {
          best = far;
          dist = farDist;
        }
      }
    } else {
      best = SearchFrom(w, 2, dist);
    }
    if (best >= minScore) {
      length = best;
      distance = dist;
    } else {
      length = 0;
    }
  }
};

IndexedLevel IndexedLevelOf(MatchFinder strategy) noexcept {
  if (strategy == FindMatch8) return IndexedLevel::Bytes;
  if (strategy == FindMatch16) return IndexedLevel::Pairs;
  if (strategy == FindMatch32) return IndexedLevel::Quads;
  return IndexedLevel::None;
}

IndexedFinder::IndexedFinder(const uint8_t* window, int32_t size, IndexedLevel level)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.win = window;
  s.end = kWindowFront + size;
  s.minScore = level == IndexedLevel::Quads ? 4 : 3;
  s.capByDistance = level == IndexedLevel::Bytes;
  const int32_t ladder3[] = {18, 3};
  const int32_t ladder4[] = {18, 4};
  const auto& ladder = level == IndexedLevel::Quads ? ladder4 : ladder3;
  for (int32_t key : ladder) {
    State::Rung r;
    r.key = key;
    r.bits = 14;
    r.head.assign(size_t{1} << r.bits, -kWindowSize);
    r.back.assign(4096, 0);
    s.rungs.push_back(std::move(r));
  }
}

IndexedFinder::~IndexedFinder() = default;

void IndexedFinder::operator()(int32_t current, int32_t& length, int32_t& distance) {
  state_->Find(current, length, distance);
}

}  // namespace tovra::detail
