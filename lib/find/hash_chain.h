// A hash chain over the positions of the last 4096 bytes and a few beyond:
// one rung of the indexed finder's ladder (indexed_finder.h).
//
// Invariant: for every position c that has been inserted and is still
// inside the window of the position being searched, the chain of c's
// bucket leads from the bucket's head to c, visiting only inserted
// positions, newest first. Keys of `Key` bytes that agree hash alike, so
// the chain from an inserted position w on holds every inserted candidate
// before w that agrees with w in at least Key bytes (and perhaps others,
// which a walk rejects by their bytes). head holds each bucket's newest
// position, prev, a ring of kRing slots, each position's predecessor in its
// bucket. Positions are inserted at most kRing - 4096 past the one being
// searched, and one is read from the ring only while it is inside that
// one's window, so its slot is still its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lib/format.h"
#include "lib/tuning.h"
#include "lib/unaligned.h"

namespace tovra::detail {

static_assert(std::endian::native == std::endian::little, "the comparisons assume little-endian loads");

// What every rung hashes: the 8 bytes at p times an odd constant. The low
// 8 k bits of the product depend only on the first k bytes, so one product
// serves rungs of every key length.
inline uint64_t ProductAt(const uint8_t* p) { return Load64(p) * 0x9E3779B185EBCA87ull; }

// Leading bytes in which a and b agree, at most 18. Reads 18 bytes of each.
[[gnu::always_inline]] inline int32_t Agree18(const uint8_t* a, const uint8_t* b) {
  uint64_t x = Load64(a) ^ Load64(b);
  if (x != 0) return std::countr_zero(x) >> 3;
  x = Load64(a + 8) ^ Load64(b + 8);
  if (x != 0) return 8 + (std::countr_zero(x) >> 3);
  const auto y = static_cast<uint32_t>(Load16(a + 16) ^ Load16(b + 16));
  if (y != 0) return 16 + (std::countr_zero(y) >> 3);
  return kMaxMatch;  // the loads above are laid out for 18 (see the static_assert below)
}

static_assert(kMaxMatch == 18, "Agree18 compares 8 + 8 + 2 bytes");

// Which positions the chains hold: every position of the window below end,
// except that some up to leftOut may have been left out after a run.
struct Indexed {
  int32_t end;
  int32_t leftOut;
};

template <int32_t Key>
struct Rung {
  static_assert(Key >= 3 && Key <= 8, "a key is hashed from one 8-byte load");
  // Buckets outnumber the window's 4095 positions, so most chains hold one
  // key and a position with no earlier match mostly meets an empty bucket.
  // The short key gets more: it is the one that decides a literal.
  static constexpr int32_t kBits = Key == 8 ? tuning::kLongBucketBits : tuning::kShortBucketBits;
  int32_t head[1 << kBits];
  static constexpr int32_t kRing = 8192;  // a power of two above 4096
  // Whole positions, though a link fits in 16 bits as a distance: a
  // distance would need a cap and a subtraction at every step of a walk.
  int32_t prev[kRing];

  // Multiplicative hashing: the top kBits bits of the key times the
  // constant, modulo 2^(8 Key), taken from ProductAt.
  static uint32_t HashOfProduct(uint64_t product) {
    if constexpr (Key == 8) {
      return static_cast<uint32_t>(product >> (64 - kBits));
    } else {
      return static_cast<uint32_t>(product >> (8 * Key - kBits)) & ((1u << kBits) - 1);
    }
  }

  // An empty bucket holds 0: that index lies in the zero prefix, which the
  // chains never hold, so it is below every walk's lowest candidate. Being
  // all zero bits, the heads are cleared by the C library's memset, which
  // stores wider than the loop the compiler makes of a fill; an input of a
  // few KiB spends much of its time here.
  void Clear() { std::memset(head, 0, sizeof head); }
  // Empties the bucket of a key; product: ProductAt of it.
  void Forget(uint64_t product) { head[HashOfProduct(product)] = 0; }

  // Makes c the newest position of its bucket; product: ProductAt(c).
  // No prefetch of later heads: hashing them twice costs more than the
  // waits it saves.
  void Insert(int32_t c, uint64_t product) {
    int32_t& h = head[HashOfProduct(product)];
    prev[static_cast<size_t>(c) & (kRing - 1)] = h;
    h = c;
  }

  // The newest position of the bucket of a key; product: ProductAt of it.
  int32_t HeadOf(uint64_t product) const { return head[HashOfProduct(product)]; }
  // Where a walk in the chain of the key j bytes into the lookahead a (at
  // w) starts. Where w + j is in the chains, its own link: the entries
  // above it (w + j and any newer) stand for candidates past w, and its
  // slot is in cache where the bucket's head often is not.
  int32_t ChainStart(const uint8_t* a, int32_t w, int32_t j, const Indexed& indexed) const {
    return w + j < indexed.end ? Before(w + j) : HeadOf(ProductAt(a + j));
  }
  int32_t Before(int32_t c) const { return prev[static_cast<size_t>(c) & (kRing - 1)]; }
  // The first entry a search at w looks at, w being inserted: the newest
  // one before w, passing over w - 1 (distance 1 is no candidate). The
  // branch is mostly taken the same way; loading both always was slower.
  int32_t StartAt(int32_t w) const {
    const int32_t s = Before(w);
    return s == w - 1 ? Before(s) : s;
  }

  // The best candidate in the chain with lo <= c <= hi that scores more than
  // Key - 1, nearest first; stops at `stop`. Returns the score (Key - 1 when
  // none) and sets dist.
  // start: StartAt(w). Without CheckHi every entry from there on is a
  // candidate (hi is w - 2). steps counts the entries looked at.
  //
  // With j > 0 the chain is that of w + j's key, its entries the
  // candidates' positions + j (start: ChainStart, with CheckHi), and only
  // scores above `beat` count (returned when none does).
  template <bool CheckHi>
  [[gnu::always_inline]] int32_t Walk(const uint8_t* win, int32_t w, int32_t start, int32_t lo, int32_t hi,
                                      int32_t stop, int32_t& dist, int32_t& steps, int32_t beat = Key - 1,
                                      int32_t j = 0) const {
    const uint8_t* a = win + w;
    int32_t best = beat;
    for (int32_t p = start; p - j >= lo; p = Before(p)) {
      ++steps;
      const int32_t c = p - j;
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

  // Walk from StartAt(w) (j = 0, beat Key - 1), taking a shorter chain
  // where it can. Once the best so far agrees in best >= Key bytes, only a
  // candidate c that agrees in best + 1 can change the answer, and such a
  // candidate agrees in the key j = best + 1 - Key bytes into the
  // lookahead: c + j is in that key's chain. When a key is common (a long
  // word, indentation after a line end) its chain is long and the
  // candidates mostly differ right after it, so the chain of the key a few
  // bytes in is far shorter. The walk moves there after its first
  // kJumpAfter entries, and again at each better candidate, unless the new
  // chain holds more than kSkipBudget entries nearer than the ones left to
  // look at (then it is no shorter, and the walk stays). Every c + j for
  // the candidates left must be in the chains: see Indexed.
  template <bool CheckHi>
  [[gnu::always_inline]] int32_t WalkFar(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t stop,
                                         int32_t& dist, int32_t& steps, const Indexed& indexed) const {
    const uint8_t* a = win + w;
    int32_t best = Key - 1;
    int32_t p = StartAt(w);
    for (int32_t n = kJumpAfter; p >= lo;) {
      ++steps;
      if ((!CheckHi || p <= hi) && win[p + best] == a[best]) {
        const int32_t len = Agree18(win + p, a);
        if (len > best) {
          best = len;
          dist = w - p;
          if (best >= stop) return best;
        }
      }
      p = Before(p);
      if (--n == 0) break;
    }
    if (p < lo) return best;
    // The candidates left are those at or below bound. A chain is newest
    // first, so once its entry stands for one of them, so do all after it.
    const int32_t bound = CheckHi ? std::min(p, hi) : p;
    if (best < Key || !Jump(a, w, lo, bound, best + 1 - Key, indexed, p, steps))
      return Walk<CheckHi>(win, w, p, lo, hi, stop, dist, steps, best);
    int32_t j = best + 1 - Key;
    while (p - j >= lo) {
      const int32_t c = p - j;
      ++steps;
      if (win[c + best] == a[best]) {
        const int32_t len = Agree18(win + c, a);
        if (len > best) {
          best = len;
          dist = w - c;
          if (best >= stop) break;
          if (Jump(a, w, lo, c - 1, best + 1 - Key, indexed, p, steps)) {
            j = best + 1 - Key;
            continue;
          }
        }
      }
      p = Before(p);
    }
    return best;
  }

 private:
  // A move costs the entries skipped to reach the bound (and, where w + j
  // is not in the chains yet, a head's load): raising kJumpAfter moves
  // later, raising kSkipBudget moves to longer chains.
  static constexpr int32_t kJumpAfter = tuning::kJumpAfter;
  static constexpr int32_t kSkipBudget = tuning::kSkipBudget;

  // Sets p to the first entry of the chain of the key j bytes into the
  // lookahead a (at w) whose candidate (entry - j) lies at or below bound,
  // when the positions c + j of all candidates c from lo to bound are in
  // the chains and at most kSkipBudget entries come between w + j and
  // that one.
  [[gnu::always_inline]] bool Jump(const uint8_t* a, int32_t w, int32_t lo, int32_t bound, int32_t j,
                                   const Indexed& indexed, int32_t& p, int32_t& steps) const {
    if (bound + j >= indexed.end || lo + j <= indexed.leftOut) return false;
    int32_t q = ChainStart(a, w, j, indexed);
    for (int32_t skip = kSkipBudget; q - j > bound; --skip) {
      if (skip == 0) return false;
      q = Before(q);
      ++steps;
    }
    p = q;
    return true;
  }
};

}  // namespace tovra::detail
