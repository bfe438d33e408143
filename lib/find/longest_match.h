// The longest match at every position, and its nearest distance: what the
// optimal parse (lib/encode/optimal_parse.cpp) needs of the data.
//
// At window index w the candidates are the positions w - d, d = 1 .. 4095
// (distance 1 too, which the greedy levels never look at), over the window
// as the encoder lays it out: the zero bytes in front of the input are
// candidates like any others, and those behind it take part in the
// comparisons. The answer is the greatest L = min(agreement, 18) over them,
// with the nearest distance that reaches it, or none when L < 3. Every
// length from 3 to L is a match at that distance too (a prefix of one), so
// the two numbers stand for every match a parse may take at w: all
// references cost the same, whatever their distance. The answer depends on
// the window's bytes alone, so a search that starts anywhere gives the
// answers that one from the input's start gives.
//
// Algorithm: hash chains (hash_chain.h) of keys of 12, 8, 5, 4 and 3
// bytes, walked longest key first and each only while the answer can
// still lie in it: a walk for candidates of T bytes or more goes in the
// chain of the longest key that is no longer than T, which holds every one
// of them, and a rung of shorter keys is walked only when the one above
// has none (of 8 bytes or more, then of 5 to 7, then of 4). A walk goes
// nearest first and takes a candidate only when it is strictly longer, so
// the nearest of the longest stays. Once the best so far agrees in b bytes,
// only a candidate that agrees in b + 1 can change the answer, and it
// agrees in the key that ends at byte b + 1 of the lookahead: the walk
// moves to that key's chain, whose entries are the candidates' positions
// plus the key's offset, and goes on from the first entry that stands for
// a candidate farther back than the one it has. The answer at w - 1, L' at
// distance d', agrees in at least L' - 1 bytes at w: its agreement there
// is a floor, so the search starts in the chain of the key that ends at
// that byte, and only candidates that reach the floor count. Candidates in
// the zero prefix are scored in closed form (zero_prefix.h); they lie
// farther back than every indexed one and win only when strictly longer.
//
// Invariant: before the search at w, every position from max(4093, w -
// 4095) through w + 15 is in the chains of every rung (so the chain of
// any key that ends within the lookahead's first 18 bytes holds every
// candidate that agrees in it, as its position plus the key's offset), and
// the entries of a chain all lie below the position it is read from.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lib/find/hash_chain.h"
#include "lib/find/zero_prefix.h"
#include "lib/format.h"
#include "lib/unaligned.h"

namespace tovra::detail {

// A position's answer in 16 bits: the distance above 4 bits of length - 3;
// 0 when there is no match of 3 bytes (no distance is 0).
using PackedMatch = uint16_t;
inline constexpr PackedMatch PackMatch(int32_t length, int32_t distance) {
  return static_cast<PackedMatch>((distance << 4) | (length - kMinMatch));
}
inline constexpr int32_t MatchDistance(PackedMatch m) { return m >> 4; }
inline constexpr int32_t MatchLength(PackedMatch m) { return m == 0 ? 0 : (m & 15) + kMinMatch; }

class LongestMatchFinder {
 public:
  // Bytes a search reads around the positions it answers for: base + i
  // must be readable for i from max(0, from - kReadBefore) to to + kReadAfter.
  static constexpr int32_t kReadBefore = kMaxDistance + 1;
  static constexpr int32_t kReadAfter = kWindowBack;

  // The answer at each window index w in [from, to) into out[w - from]. A
  // call that starts where the last one ended goes on with the chains as
  // they are (from a base over the same window); any other sets them up
  // over the 4095 positions before from. `end`: the window index just past
  // the input.
  void Find(const uint8_t* base, int32_t from, int32_t to, int32_t end, PackedMatch* out) {
    win_ = base;
    if (from != next_) Restart(from);
    // Positions may go into the chains up to here: their longest keys lie
    // within the zero bytes behind the input.
    insertLimit_ = end + kWindowBack - kKey12;
    int32_t carried = carried_;
    for (int32_t w = from; w < to; ++w) {
      if (indexedEnd_ <= w + kAhead) InsertBatch(w);
      const PackedMatch m = Search(w, carried);
      out[w - from] = m;
      carried = MatchDistance(m);
    }
    carried_ = carried;
    next_ = to;
  }

 private:
  static constexpr int32_t kFirstIndexed = kPrefixEnd + 1;  // 4093: the zero prefix is not indexed
  static constexpr int32_t kKey12 = 12;
  // How far past w the chains must reach: the 3-byte key that ends at byte
  // 18 starts 15 bytes in.
  static constexpr int32_t kAhead = kMaxMatch - 3;
  // Positions put into the chains at a time.
  static constexpr int32_t kBatch = 32;
  // A batch ends at most kAhead + kBatch past w and reads a key on.
  static_assert(kAhead + kBatch + kKey12 - 1 <= kReadAfter);
  static_assert(kFirstIndexed > kMaxMatch);  // an empty bucket's 0 ends every walk

  // The 12-byte keys hashed as the 8-byte ones are: the low 12 bytes of the
  // product of their 8 first bytes and the other 4 folded in.
  static uint64_t ProductOf12(const uint8_t* p) {
    return (Load64(p) + uint64_t{Load32(p + 8)} * 0xC2B2AE3D27D4EB4Full) * 0x9E3779B185EBCA87ull;
  }

  void Restart(int32_t from) {
    // Chains left from a search far behind hold only positions that end
    // every walk at once; nearer ones would be read as candidates.
    if (!cleared_ || from < indexedEnd_ + kWindowSize + kBatch) {
      rung12_.Clear();
      rung8_.Clear();
      rung5_.Clear();
      rung4_.Clear();
      rung3_.Clear();
      cleared_ = true;
    }
    indexedEnd_ = std::max(kFirstIndexed, from - kMaxDistance);
    carried_ = 0;
  }

  void InsertBatch(int32_t w) {
    const int32_t stop = std::min(std::max(indexedEnd_, w + kAhead + 1) + kBatch, insertLimit_);
    for (int32_t c = indexedEnd_; c < stop; ++c) {
      const uint64_t product = ProductAt(win_ + c);
      rung12_.Insert(c, ProductOf12(win_ + c));
      rung8_.Insert(c, product);
      rung5_.Insert(c, product);
      rung4_.Insert(c, product);
      rung3_.Insert(c, product);
    }
    indexedEnd_ = stop;
  }

  // The best candidate of the rung of Key-byte keys from lo on that agrees
  // in more than `best` bytes, nearest first, starting in the chain of the
  // key `j` bytes into the lookahead and moving as the best grows (see the
  // top of this file); stops at `stop`. Returns the best (`best` when none
  // beat it) and sets dist.
  template <int32_t Key, typename Chains>
  int32_t Walk(const Chains& rung, int32_t w, int32_t lo, int32_t j, int32_t best, int32_t stop,
               int32_t& dist) const {
    const uint8_t* win = win_;
    const uint8_t* a = win + w;
    int32_t p = rung.Before(w + j);
    while (p - j >= lo) {
      const int32_t c = p - j;
      // The key ends at byte best, so no one byte tells much: the whole
      // candidate is compared, which mostly ends in its first 8 bytes.
      const int32_t len = Agree18(win + c, a);
      if (len > best) {
        best = len;
        dist = w - c;
        if (best >= stop) break;
        // Candidates nearer than c that agree in best + 1 would have come
        // first: the new chain is read from past c on.
        j = best + 1 - Key;
        p = rung.Before(w + j);
        while (p - j >= c) p = rung.Before(p);
        continue;
      }
      p = rung.Before(p);
    }
    return best;
  }

  // The answer at w; `carried` is the distance of the answer at w - 1 (0
  // when there was none).
  PackedMatch Search(int32_t w, int32_t carried) const {
    const uint8_t* a = win_ + w;
    const int32_t lo = std::max(kFirstIndexed, w - kMaxDistance);
    const int32_t floor = carried != 0 ? Agree18(a - carried, a) : 0;
    if (floor == kMaxMatch && carried == 1) return PackMatch(kMaxMatch, 1);  // none nearer
    int32_t dist = 0;
    int32_t best = 0;
    if (floor >= kKey12) {
      best = Walk<kKey12>(rung12_, w, lo, floor - kKey12, floor - 1, kMaxMatch, dist);
    } else if (floor >= 8) {
      best = Walk<8>(rung8_, w, lo, floor - 8, floor - 1, kMaxMatch, dist);
    } else {
      best = Walk<8>(rung8_, w, lo, 0, 7, kMaxMatch, dist);
      if (best < 8) {
        const int32_t t5 = std::max(floor, 5);
        best = Walk<5>(rung5_, w, lo, t5 - 5, t5 - 1, 7, dist);
        if (best < 5 && floor < 5) {
          const int32_t t4 = std::max(floor, 4);
          best = Walk<4>(rung4_, w, lo, t4 - 4, t4 - 1, 4, dist);
          if (best < 4 && floor < 4) best = Walk<3>(rung3_, w, lo, 0, 2, 3, dist);
        }
      }
    }
    if (dist == 0) best = 0;
    if (best < kMaxMatch && w - kMaxDistance <= kPrefixEnd) {
      int32_t prefixDist = 0;
      const int32_t prefix = SearchZeroPrefix(win_, w, w - kPrefixEnd, prefixDist);
      if (prefix > best) {
        best = prefix;
        dist = prefixDist;
      }
    }
    return best >= kMinMatch ? PackMatch(best, dist) : PackedMatch{0};
  }

  Rung<8> rung12_;  // of 12-byte keys, hashed by ProductOf12
  Rung<8> rung8_;
  Rung<5> rung5_;
  Rung<4> rung4_;
  Rung<3> rung3_;
  const uint8_t* win_ = nullptr;
  int32_t indexedEnd_ = kFirstIndexed;  // positions below it are in the chains
  int32_t insertLimit_ = 0;
  int32_t next_ = -1;  // where the last Find ended
  int32_t carried_ = 0;
  bool cleared_ = false;
};

}  // namespace tovra::detail
