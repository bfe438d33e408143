// Indexed match search.
//
// What it must reproduce: at window index w, among the candidates at
// distances d = 2 .. 4095, the nearest one with the greatest score, where the
// score is min(L, 18) for levels 2 and 3 (level 3 counting only L >= 4) and
// min(L, 18, d + 1) for level 1; L is the number of leading bytes in which
// w and w - d agree, over the window as the encoder lays it out (zero bytes
// in front of and behind the input). A score below 3 is no match, so only
// candidates that agree in their first 3 (level 3: 4) bytes matter, and
// only the answer's length and distance when it scores 3 or more.
//
// Invariant of the index: for each of the two key lengths (8 bytes, and 3
// or 4), the chain of w's hash holds, nearest first, every data position
// c < w - 1 of the window whose key hashes alike, so it holds every
// candidate with L >= that key length (and perhaps others, which the walk
// rejects by their L). The zero prefix is not in the chains; it is scored
// in closed form.
//
// Why two rungs: a single 3-byte chain walk must visit every position that
// shares the 3 bytes, and in text (indentation, common words) that is
// dozens, though few share 8. So the 8-byte chain is walked first: if any
// candidate has L >= 8, the best of that chain is the answer (the rest
// have L < 8), found nearest first and stopped at the first 18. Only when
// none has L >= 8 is the short chain walked, and it stops at the first
// L = 7, the most it can then hold. Walks compare one byte (at the length
// to beat) before comparing a whole candidate.
//
// Shortcuts that keep the answer: the candidate at distance 2 (level 1:
// 17, the nearest that can score 18) is tried first, and when it scores 18
// it is the answer; the index is then brought up to date only when a
// later search needs it, skipping positions that have left the window, so
// runs cost no insertion. An empty short-key bucket means a literal.
//
// Candidates in the zero prefix (window index c <= 4092) start with
// r = 4095 - c zero bytes followed by the input. Against a lookahead with z
// leading zeros, every r > z scores the same (L = z), so only r up to z + 1
// need a look, and only when z >= 3. They are farther than every data
// candidate, so they win only with a strictly greater score.
//
// Level 1 caps a candidate's score at d + 1, which only matters below d =
// 17: those candidates are scored from the short chain (or directly near
// the start), the rest through the ladder, and a farther one wins only with
// a strictly greater score.
#include "codec/match_index.h"

#include "codec/encode_loop.h"

#include <algorithm>
#include <bit>

#include "codec/unaligned.h"
#include "codec/window.h"

namespace tovra::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the comparisons assume little-endian loads");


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

// One rung of the ladder: a hash chain over keys of `Key` bytes (at most 8).
// head holds each bucket's newest position, prev (a ring over the last 4096
// positions) each position's predecessor in its bucket. A position is read
// from the ring only while it is inside the window, so its slot is its own.
template <int32_t Key>
struct Rung {
  static_assert(Key >= 3 && Key <= 8, "a key is hashed from one 8-byte load");
  // Buckets outnumber the window's 4095 positions, so most chains hold one
  // key and a position with no earlier match mostly meets an empty bucket.
  // The short key gets more: it is the one that decides a literal.
  static constexpr int32_t kBits = Key == 8 ? 14 : 15;
  int32_t head[1 << kBits];
  int32_t prev[4096];

  // Multiplicative hashing: the top kBits bits of the key times an odd
  // constant, modulo 2^(8 Key). The low 8 Key bits of a product depend only
  // on the low 8 Key bits of the multiplicand, so one product of the 8 bytes
  // at a position serves both rungs.
  static constexpr uint64_t kMultiplier = 0x9E3779B185EBCA87ull;
  static uint32_t HashOfProduct(uint64_t product) {
    if constexpr (Key == 8) {
      return static_cast<uint32_t>(product >> (64 - kBits));
    } else {
      return static_cast<uint32_t>(product >> (8 * Key - kBits)) & ((1u << kBits) - 1);
    }
  }
  static uint32_t Hash(uint64_t bytes) { return HashOfProduct(bytes * kMultiplier); }

  // Below every window's first position: an empty bucket.
  void Clear() {
    for (int32_t& h : head) h = -kWindowSize;
  }

  // Makes c the newest position of its bucket; product is that of Hash.
  void Insert(int32_t c, uint64_t product) {
    int32_t& h = head[HashOfProduct(product)];
    prev[static_cast<size_t>(c) & 4095] = h;
    h = c;
  }

  int32_t Before(int32_t c) const { return prev[static_cast<size_t>(c) & 4095]; }

  // The best candidate in the chain with lo <= c <= hi that scores more than
  // Key - 1, nearest first; stops at `stop`. Returns the score (Key - 1 when
  // none) and sets dist.
  // Without CheckHi every chain entry is a candidate (hi is w - 2, and
  // positions from w - 1 on are not in the chains yet).
  template <bool CheckHi>
  int32_t Walk(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t stop,
               int32_t& dist) const {
    const uint8_t* a = win + w;
    int32_t best = Key - 1;
    for (int32_t c = head[Hash(Load64(a))]; c >= lo; c = Before(c)) {
      if ((!CheckHi || c <= hi) && win[c + best] == a[best]) {
        const int32_t len = Agree18(win + c, a);
        if (len > best) {
          best = len;
          dist = w - c;
          if (best >= stop) break;
        }
      }
    }
    return best;
  }
};

constexpr int32_t kLongKey = 8;

template <int32_t ShortKey>
struct Ladder {
  Rung<kLongKey> longer;
  Rung<ShortKey> shorter;

  void Clear() {
    longer.Clear();
    shorter.Clear();
  }
  void Insert(const uint8_t* win, int32_t c) {
    const uint64_t product = Load64(win + c) * Rung<kLongKey>::kMultiplier;
    longer.Insert(c, product);
    shorter.Insert(c, product);
  }
  // Best over the chains with lo <= c <= hi: 0 when no candidate agrees in
  // ShortKey bytes.
  template <bool CheckHi>
  int32_t Search(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t& dist) const {
    // No position in the window shares even the short key's hash: a literal.
    if (shorter.head[Rung<ShortKey>::Hash(Load64(win + w))] < lo) return 0;
    const int32_t best = longer.template Walk<CheckHi>(win, w, lo, hi, kMaxMatch, dist);
    if (best >= kLongKey) return best;
    const int32_t shortBest = shorter.template Walk<CheckHi>(win, w, lo, hi, kLongKey - 1, dist);
    return shortBest >= ShortKey ? shortBest : 0;
  }
};

template <IndexedLevel Level>
class LevelFinder {
 public:
  static constexpr bool kKeepsContract = true;
  static constexpr int32_t kShortKey = Level == IndexedLevel::Quads ? 4 : 3;
  static constexpr int32_t kMinScore = kShortKey;

  explicit LevelFinder(const uint8_t* window) : win_(window) { ladder_.Clear(); }

  void operator()(int32_t w, int32_t& length, int32_t& distance) {
    const uint8_t* a = win_ + w;
    // The nearest candidate that can reach 18 is checked first: in runs and
    // short periods it ends the search, and the index is brought up to date
    // only when a search needs it.
    constexpr int32_t kFirst = Level == IndexedLevel::Bytes ? 17 : 2;
    if (Agree18(a - kFirst, a) == kMaxMatch) {
      length = kMaxMatch;
      distance = kFirst;
      return;
    }
    CatchUp(w - 1);  // distance 1 is never a candidate
    int32_t dist = 0;
    int32_t best;
    if constexpr (Level == IndexedLevel::Bytes) {
      best = SearchNear(w, dist);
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
    if (best >= kMinScore) {
      length = best;
      distance = dist;
    } else {
      length = 0;
    }
  }

 private:
  // Positions [inserted_, upTo) into the chains; those that can no longer be
  // candidates of any later position are skipped.
  void CatchUp(int32_t upTo) {
    int32_t c = std::max(inserted_, upTo - kMaxDistance - 1);
    for (; c + 4 <= upTo; c += 4) {
      ladder_.Insert(win_, c);
      ladder_.Insert(win_, c + 1);
      ladder_.Insert(win_, c + 2);
      ladder_.Insert(win_, c + 3);
    }
    for (; c < upTo; ++c) ladder_.Insert(win_, c);
    if (upTo > inserted_) inserted_ = upTo;
  }

  // Best over the zero prefix at distance >= minDist.
  int32_t SearchPrefix(int32_t w, int32_t minDist, int32_t& dist) const {
    int32_t c = std::min(kPrefixEnd, w - minDist);
    const int32_t lo = std::max(0, w - kMaxDistance);
    if (c < lo) return 0;
    const uint8_t* a = win_ + w;
    int32_t zeros = 0;
    while (zeros < kMaxMatch && a[zeros] == 0) ++zeros;
    if (zeros < 3) return 0;
    int32_t best = 0;
    for (; c >= lo; --c) {
      const int32_t len = Agree18(win_ + c, a);
      if (len > best) {
        best = len;
        dist = w - c;
        if (best == kMaxMatch) break;
      }
      if (kWindowFront - c > zeros) break;  // all farther ones score the same
    }
    return best;
  }

  // Best at distance >= minDist, scored min(L, 18).
  int32_t SearchFrom(int32_t w, int32_t minDist, int32_t& dist) const {
    const int32_t lo = std::max(kFirstIndexed, w - kMaxDistance);
    const int32_t hi = w - minDist;
    int32_t chainDist = 0;
    int32_t chains = 0;
    if (hi >= lo) {
      chains = minDist == 2 ? ladder_.template Search<false>(win_, w, lo, hi, chainDist)
                            : ladder_.template Search<true>(win_, w, lo, hi, chainDist);
    }
    if (chains == kMaxMatch || w - minDist > kPrefixEnd + kMaxDistance) {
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

  // Level 1, distances 2..16, scored min(L, 18, d + 1).
  int32_t SearchNear(int32_t w, int32_t& dist) const {
    const uint8_t* a = win_ + w;
    int32_t best = 0;
    if (w - 16 <= kPrefixEnd) {  // near the start: the prefix is near too
      for (int32_t d = 2; d <= 16; ++d) {
        const int32_t len = std::min(Agree18(a - d, a), d + 1);
        if (len > best) {
          best = len;
          dist = d;
        }
      }
      return best;
    }
    // Only candidates agreeing in 3 bytes can score: the short chain holds them.
    const Rung<kShortKey>& rung = ladder_.shorter;
    int32_t c = rung.head[Rung<kShortKey>::Hash(Load64(a))];
    while (c >= w - 16) {
      const int32_t d = w - c;
      const int32_t len = std::min(Agree18(win_ + c, a), d + 1);
      if (len > best) {
        best = len;
        dist = d;
      }
      c = rung.Before(c);
    }
    return best;
  }

  const uint8_t* win_;
  int32_t inserted_ = kFirstIndexed;
  Ladder<kShortKey> ladder_;
};

}  // namespace

IndexedLevel IndexedLevelOf(MatchFinder strategy) noexcept {
  if (strategy == FindMatch8) return IndexedLevel::Bytes;
  if (strategy == FindMatch16) return IndexedLevel::Pairs;
  if (strategy == FindMatch32) return IndexedLevel::Quads;
  return IndexedLevel::None;
}

void EncodeIndexed(IndexedLevel level, const Window& window, const Progress& progress,
                   TokenWriter& out) {
  switch (level) {
    case IndexedLevel::Bytes: {
      auto finder = std::make_unique<LevelFinder<IndexedLevel::Bytes>>(window.Begin());
      EncodeTokens(window, progress, *finder, out);
      break;
    }
    case IndexedLevel::Quads: {
      auto finder = std::make_unique<LevelFinder<IndexedLevel::Quads>>(window.Begin());
      EncodeTokens(window, progress, *finder, out);
      break;
    }
    default: {
      auto finder = std::make_unique<LevelFinder<IndexedLevel::Pairs>>(window.Begin());
      EncodeTokens(window, progress, *finder, out);
      break;
    }
  }
}

}  // namespace tovra::detail
