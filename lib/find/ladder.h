// The ladder of hash chains that the indexed finder walks (indexed_finder.h):
// a long rung of 8-byte keys, a short one of 3 (level 3: 4) and, while it
// pays, a middle one of 5 (level 3: 6). Each rung keeps the invariant of
// hash_chain.h. Given that every rung in use holds the positions the
// search needs (w itself and, for a walk that moves, those Indexed says),
// Search gives the nearest of the candidates from lo to hi with the
// greatest min(L, 18), or 0 when none agrees in the short key.
//
// Why a ladder: a single 3-byte chain walk must visit every position that
// shares the 3 bytes, and in text (indentation, common words) that is
// dozens, though few share 8. So the 8-byte chain is walked first: if any
// candidate has L >= 8, the best of that chain is the answer (the rest
// have L < 8), found nearest first and stopped at the first 18. Only when
// none has L >= 8 is the next rung walked, and it stops at the first L = 7,
// the most it can then hold; likewise the short rung below a middle one
// stops at the first L = 4 (level 3: 5). Walks compare one byte (at the
// length to beat) before comparing a whole candidate. The long rung pays
// for its insertion unevenly, and most where inputs repeat long blocks
// over few symbols.
//
// The walks of the long rung, and of the short one while the middle rung
// is off, also move to a shorter chain of their rung where they can (see
// Rung::WalkFar): once a candidate agrees in b >= key bytes, only one that
// agrees in b + 1 can do better, and that one agrees in the key that starts
// b + 1 - key bytes into the lookahead. A common key, such as a long word
// of the text or a line end and the indentation after it, has a long chain
// whose candidates mostly part soon after it, so the chain of the key
// further in is far shorter. Its entries are the candidates' positions
// plus that offset, so each of those must be in the chains: a walk does
// not move while one could be a position left out after a run (see
// indexed_finder.h) or one not yet put in.
//
// A lookahead that opens with a run, r bytes b and then x != b, such as
// indentation or the zeros of machine code, finds the chains of b's long:
// the long one when r >= 8, the short one when r >= 3 (level 3: 4). Their
// walks go to the end whenever no candidate agrees in the whole run and
// more. So such a lookahead takes another way, on the rung whose key fits
// in the run (the long one for r >= 8; the short one for r < 7, when no
// candidate has L >= 8 and the middle rung is off). A candidate that agrees
// in more than r bytes agrees in that rung's key that ends with x, j = r +
// 1 - key bytes into the lookahead: the chain of that key holds it (as its
// position + j), and is mostly short. If it holds none, the answer agrees
// in at most r bytes, and the rung's chain of b's is walked only to the
// first candidate that agrees in r. A position left out after a run (see
// indexed_finder.h) is matched as well by one d later, but that the key's
// position is does not say that the candidate is; rather than follow that
// through, this way is not taken while such a position is in the window.
#pragma once

#include <bit>
#include <cstdint>

#include "lib/find/hash_chain.h"
#include "lib/format.h"
#include "lib/unaligned.h"

namespace tovra::detail {
// Included by indexed_finder.h alone, and local to each translation unit as
// it is (see there).
namespace {

constexpr int32_t kLongKey = 8;

template <int32_t ShortKey>
struct Ladder {
  static constexpr int32_t kMidKey = ShortKey + 2;
  // Each rung's size is a multiple of 4 KiB, so the rings share their
  // alignment; a gap between them gains nothing.
  Rung<kLongKey> longer;
  Rung<kMidKey> middle;  // kept only while it pays
  Rung<ShortKey> shorter;

  // The middle rung is cleared apart, when it is first taken up.
  void Clear() {
    longer.Clear();
    shorter.Clear();
  }
  template <bool WithMiddle>
  void Insert(const uint8_t* win, int32_t c) {
    const uint64_t product = ProductAt(win + c);
    longer.Insert(c, product);
    if constexpr (WithMiddle) middle.Insert(c, product);
    shorter.Insert(c, product);
  }
  void InsertMiddle(const uint8_t* win, int32_t c) { middle.Insert(c, ProductAt(win + c)); }
  // Empties the buckets of c's keys (with the middle rung's, or not).
  void Forget(const uint8_t* win, int32_t c, bool withMiddle) {
    const uint64_t product = ProductAt(win + c);
    longer.Forget(product);
    if (withMiddle) middle.Forget(product);
    shorter.Forget(product);
  }
  // Best over the chains with lo <= c <= hi: 0 when no candidate agrees in
  // ShortKey bytes. steps counts the entries looked at below the long rung.
  // w itself must be in the chains. A lookahead that opens with a run (see
  // the top of this file) may get kOpensRun instead: the caller goes on
  // with SearchRun, or where that may not be taken, with Plain.
  static constexpr int32_t kOpensRun = -1;
  template <bool CheckHi, bool WithMiddle>
  [[gnu::always_inline]] int32_t Search(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t& dist,
                                        int32_t& steps, const Indexed& indexed) const {
    // No position in the window shares even the short key's hash: a literal.
    if (shorter.StartAt(w) < lo) return 0;
    if (const uint64_t head = Load64(win + w); head == (head & 0xFF) * kEachByte) [[unlikely]]
      return kOpensRun;  // 8 alike
    int32_t longSteps = 0;
    const int32_t best =
        longer.template WalkFar<CheckHi>(win, w, lo, hi, kMaxMatch, dist, longSteps, indexed);
    if (best >= kLongKey) return best;
    if constexpr (!WithMiddle) {
      // Bytes 0 .. ShortKey - 2 of head ^ (head >> 8) are 0: so many agree.
      const uint64_t head = Load64(win + w);
      if (((head ^ (head >> 8)) << (64 - 8 * (ShortKey - 1))) == 0) [[unlikely]]
        return kOpensRun;
    }
    return Below<CheckHi, WithMiddle>(win, w, lo, hi, dist, steps, indexed);
  }

  // Search without the ways for runs.
  template <bool CheckHi, bool WithMiddle>
  [[gnu::noinline]] int32_t Plain(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t& dist,
                                  int32_t& steps, const Indexed& indexed) const {
    int32_t longSteps = 0;
    const int32_t best =
        longer.template Walk<CheckHi>(win, w, longer.StartAt(w), lo, hi, kMaxMatch, dist, longSteps);
    if (best >= kLongKey) return best;
    return Below<CheckHi, WithMiddle>(win, w, lo, hi, dist, steps, indexed);
  }

  // The rest of Search, where no candidate agrees in kLongKey bytes. With
  // the middle rung on, its walk and the short one stay in their own
  // chains: it is on where many positions share the short key, and there a
  // key further in is mostly as common (moving cost more than it saved).
  template <bool CheckHi, bool WithMiddle>
  [[gnu::always_inline]] int32_t Below(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t& dist,
                                       int32_t& steps, const Indexed& indexed) const {
    int32_t walked = 0;
    int32_t shortBest = 0;
    if constexpr (WithMiddle) {
      const int32_t midBest =
          middle.template Walk<CheckHi>(win, w, middle.StartAt(w), lo, hi, kLongKey - 1, dist, walked);
      if (midBest >= kMidKey) {
        steps += walked;
        return midBest;
      }
      shortBest =
          shorter.template Walk<CheckHi>(win, w, shorter.StartAt(w), lo, hi, kMidKey - 1, dist, walked);
    } else {
      shortBest = shorter.template WalkFar<CheckHi>(win, w, lo, hi, kLongKey - 1, dist, walked, indexed);
    }
    steps += walked;
    return shortBest >= ShortKey ? shortBest : 0;
  }

  // Search's answer where it gave kOpensRun: the lookahead opens with r
  // bytes b, then x != b. Every position from lo on must be in the chains:
  // none left out after a run.
  template <bool CheckHi, bool WithMiddle>
  [[gnu::noinline]] int32_t SearchRun(const uint8_t* win, int32_t w, int32_t lo, int32_t hi, int32_t& dist,
                                      int32_t& steps, const Indexed& indexed) const {
    const int32_t r = OpeningRun(win + w);
    if (r >= kLongKey) {  // the long rung, which Search has not walked
      int32_t longSteps = 0;
      int32_t best = r;
      if (r < kMaxMatch) best = PastRun(longer, win, w, lo, hi, r, kMaxMatch, dist, longSteps, indexed);
      if (best == r)
        best = longer.template Walk<CheckHi>(win, w, longer.StartAt(w), lo, hi, r, dist, longSteps);
      if (best >= kLongKey) return best;
      return Below<CheckHi, WithMiddle>(win, w, lo, hi, dist, steps, indexed);
    }
    // Search has walked the long rung, without the middle one.
    if (r >= kLongKey - 1) return Below<CheckHi, false>(win, w, lo, hi, dist, steps, indexed);
    int32_t walked = 0;
    int32_t best = PastRun(shorter, win, w, lo, hi, r, kLongKey - 1, dist, walked, indexed);
    if (best == r) {
      best = shorter.template Walk<CheckHi>(win, w, shorter.StartAt(w), lo, hi, r, dist, walked);
      if (best < ShortKey) best = 0;
    }
    steps += walked;
    return best;
  }

 private:
  static constexpr uint64_t kEachByte = 0x0101010101010101ull;

  // How many of the bytes from a on, at most 18, equal the first.
  static int32_t OpeningRun(const uint8_t* a) {
    const uint64_t each = a[0] * kEachByte;
    uint64_t x = Load64(a) ^ each;
    if (x != 0) return std::countr_zero(x) >> 3;
    x = Load64(a + 8) ^ each;
    if (x != 0) return 8 + (std::countr_zero(x) >> 3);
    x = (Load16(a + 16) ^ each) & 0xFFFF;
    if (x != 0) return 16 + (std::countr_zero(x) >> 3);
    return kMaxMatch;
  }

  // For a lookahead that opens with r bytes b, then x: the best candidate
  // that agrees in more than r bytes (r when none does), nearest first,
  // stopping at `stop`, from the chain of the rung's key that ends with x,
  // j = r + 1 - Key bytes in. Such a candidate c lies more than r bytes
  // back, so c + j lies at least Key bytes before w: in the chains.
  template <int32_t Key>
  [[gnu::always_inline]] static int32_t PastRun(const Rung<Key>& rung, const uint8_t* win, int32_t w,
                                                int32_t lo, int32_t hi, int32_t r, int32_t stop,
                                                int32_t& dist, int32_t& walked, const Indexed& indexed) {
    const int32_t j = r + 1 - Key;
    return rung.template Walk<true>(win, w, rung.ChainStart(win + w, w, j, indexed), lo, hi, stop, dist,
                                    walked, r, j);
  }
};

}  // namespace
}  // namespace tovra::detail
