// The indexed finder: a greedy level's answers through hash chains.
//
// What it must reproduce: at window index w, among the candidates at
// distances d = 2 .. 4095, the nearest one with the greatest score, where
// the score is min(L, 18), capped at d + 1 at level 1, and nothing for L
// below the level's minAgree; L is the number of leading bytes in which w
// and w - d agree, over the window as the encoder lays it out (zero bytes
// in front of and behind the input). A score below the level's minLength
// is no match, so only candidates that agree in their first minLength
// bytes matter (the short key), and only the answer's length and distance
// when it scores that or more.
//
// Invariant of the index: for each rung of the ladder in use (ladder.h:
// keys of 8 bytes and of the short key, and while it is on a middle one of
// the short key + 2), w is in the chains, and the chain from w on holds,
// nearest first, every data position c < w of the window whose key hashes
// alike, so past w - 1 (distance 1 is no candidate) it holds every
// candidate with L >= that key length (and perhaps others, which the walk
// rejects by their L). See hash_chain.h. The zero prefix is not in the
// chains; it is scored in closed form (zero_prefix.h).
//
// Included by the encoder's translation units alone, each of which gets
// its own copy: with external linkage, the compiler kept several walks out
// of line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "lib/find/clear_heads.h"
#include "lib/find/finder.h"
#include "lib/find/hash_chain.h"
#include "lib/find/ladder.h"
#include "lib/find/middle_rung.h"
#include "lib/find/run_length.h"
#include "lib/find/zero_prefix.h"
#include "lib/format.h"
#include "lib/levels.h"
#include "lib/tuning.h"
#include "lib/unaligned.h"

namespace tovra::detail {
namespace {

inline constexpr int32_t kFirstIndexed = kPrefixEnd + 1;  // 4093: the zero prefix is not indexed
// An empty bucket holds 0 (see hash_chain.h): below every walk's lowest
// candidate, even when its entries stand j bytes past the candidates.
static_assert(kFirstIndexed > kMaxMatch);

template <int LevelNumber>
class IndexedFinder {
  static constexpr const Level& kLevel = kLevels[LevelNumber];
  static_assert(kLevel.parse == Parse::Greedy);

 public:
  static constexpr bool kTrusted = true;
  static constexpr int32_t kShortKey = kLevel.shortKey;
  static constexpr int32_t kMinScore = kLevel.minLength;
  static constexpr int32_t kFirst = kLevel.nearestLongest;
  static constexpr bool kCapped = kLevel.capsAtDistance;
  static_assert(kShortKey == kMinScore && kLevel.minAgree <= kMinScore,
                "the short rung holds every candidate that can be a match");

  // The chains are cleared only when first needed: a run from the start
  // (zeros, say) or a small input may need few or none, and clearing them
  // touches hundreds of KiB. The middle rung's are cleared only once it is
  // taken up, which an input of one stretch never does.
  explicit IndexedFinder(int32_t end) : end_(end) {}
  // The same, in memory whose heads a finder of this level left zero as
  // `clear` says: those need no clearing.
  IndexedFinder(int32_t end, const ClearHeads& clear)
      : end_(end), clear_(clear.level == LevelNumber ? clear : ClearHeads{}) {}

  // Where the input was short, empties the buckets that its positions
  // went into (their keys read again from the window, which still holds
  // them all): that costs less than clearing every head in the next call.
  // Which heads are then all zero.
  ClearHeads LeaveHeadsClear() {
    ClearHeads left{LevelNumber, cleared_ || clear_.chains, middleCleared_ || clear_.middle};
    if (indexed_.end - kFirstIndexed > kForgetMost) return ClearHeads{};
    for (int32_t c = kFirstIndexed; c < indexed_.end; ++c) ladder_.Forget(win_, c, middleCleared_);
    return left;
  }

  // As new, for a parse of another part of the same input; its tables'
  // memory is kept, and cleared when first needed, so this costs nothing.
  void Restart() {
    std::destroy_at(this);
    std::construct_at(this, end_);
  }

  void SetPiece(const uint8_t* base, int32_t end) {
    win_ = base;
    end_ = end;
  }
  bool MiddleOn() const { return middleOn_; }

  // The answer at w, with the middle rung on or off as MiddleOn() says.
  //
  // The nearest candidate that can reach 18 is checked first: in runs and
  // short periods it ends the search, and the index is brought up to date
  // only when a later search needs it, skipping positions that have left
  // the window, so runs cost no insertion. Data that repeats at a short
  // distance d (up to kNearMax) is taken the same way: after a full search
  // answers 18 at d, d is tried first, and the nearer distances are tried
  // one by one (up to kPeriodProof at levels 2 and 3 none can score 18).
  template <bool WithMiddle>
  Match Find(int32_t w) {
    const uint8_t* a = win_ + w;
    const int32_t first = near_;
    if (Agree18(a - first, a) == kMaxMatch) {
      int32_t d = first;
      if (kCapped || first > kPeriodProof) {
        d = kFirst;
        const uint64_t head = Load64(a);  // most nearer ones differ in it
        while (d < first && (Load64(a - d) != head || Agree18(a - d, a) != kMaxMatch)) ++d;
      }
      if (d != first) {
        near_ = kFirst;
      } else if (run_.distance == d && run_.last + d + kMaxMatch == w) {
        run_.last += kMaxMatch;
      } else if (!cleared_) {
        // A run before any search has needed the chains (zeros or a run
        // from the start): d = kFirst has no nearer distance, so it starts
        // a run as a full search's answer would, and its positions stay
        // out of the chains.
        run_ = Run{d, w - d, w - d};
      }
      return Match{kMaxMatch, d};
    }
    if (first != kFirst) near_ = kFirst;
    int32_t dist = 0;
    int32_t best = 0;
    // The walks start from w's own links: w must be in the chains. Until
    // the chains are first needed, though, a search with few candidates
    // scores them directly (see CatchUp).
    if (CatchUp<WithMiddle>(w)) [[likely]] {
      // No position of the window shares the short key's hash, and the
      // zero prefix is out of reach: a literal, decided before the walks.
      if (w - 2 > kPrefixEnd + kMaxDistance && ladder_.shorter.StartAt(w) < w - kMaxDistance) return Match{};
      best = Search<WithMiddle, false>(w, dist);
    } else {
      best = SearchDirect(w, dist);
    }
    if (best == kMaxMatch && dist <= kNearMax) {
      near_ = dist;
      run_ = Run{dist, w - dist, w - dist};
    }
    return best >= kMinScore ? Match{best, dist} : Match{};
  }

  // Whether Repeats can give more than 0 at w: mostly not, outside runs.
  // (It is kept out of the token loop; this is the part that stays in.)
  bool MayRepeat(int32_t w) const { return Load64(win_ + w) == Load64(win_ + w - near_); }

  // How many searches in a row, from w on, would take the first path of
  // Find and answer 18 at near_: those that start before `stop` and end
  // before the input does (the one that uses it up is left to Find), as
  // the match's length, with near_ its distance. Their effect on the state
  // is made here. Each of them agrees in 18 bytes at near_ exactly while
  // every byte equals the one near_ back, so the count comes from where
  // that first fails.
  //
  // Where Find would also try the nearer distances (see kPeriodProof), so
  // does this, but only for the first lcm(18, d) / 18 tokens: the bytes
  // from w - d on repeat every d bytes, so every later token, with the
  // nearer distances it looks at, reads the same bytes as the token that
  // many bytes (a multiple of d) before it, and gets the same answer.
  Match Repeats(int32_t w, int32_t stop) {
    const int32_t d = near_;
    // The tokens lie within [w, cap): each starts before stop and ends
    // before the input does.
    const int32_t cap = std::min(end_ - 1, stop + kMaxMatch - 1);
    const int32_t i = w + RunLength(win_ + w, d, cap - w);
    int32_t count = (i - w) / kMaxMatch;
    if (count > 0 && (kCapped || d > kPeriodProof) && d > kFirst) {
      // Worth it only for a run of some cycles; Find takes shorter ones.
      const int32_t cycle = std::lcm(kMaxMatch, d) / kMaxMatch;
      if (count < 2 * cycle) return Match{};
      for (int32_t j = 0; j < cycle; ++j) {
        const uint8_t* a = win_ + w + j * kMaxMatch;
        const uint64_t head = Load64(a);
        int32_t e = kFirst;
        while (e < d && (Load64(a - e) != head || Agree18(a - e, a) != kMaxMatch)) ++e;
        if (e < d) {
          count = j;  // a nearer distance answers there
          break;
        }
      }
    }
    if (count == 0) return Match{};
    if (run_.distance == d && run_.last + d + kMaxMatch == w) run_.last += count * kMaxMatch;
    return Match{count, d};
  }

  // Called where a stretch ends, at w: whether the next stretch keeps the
  // middle rung. It pays where many positions share the short key but few
  // share two bytes more (small alphabets, machine code, repetitive text)
  // and costs an insertion at every position elsewhere, so it is kept only
  // while the walks' figures say it pays (middle_rung.h). When it is taken
  // up again, it is first filled with the window's positions, so the
  // invariant holds whenever it is walked. Either way the answer is the
  // same; only the time differs.
  void EndStretch(int32_t w) {
    const bool next = middle_.Next(middleOn_, w);
    if (next && !middleOn_) {
      // Its first time (before the chains are first needed, CatchUp
      // clears it with them).
      if (cleared_ && !middleCleared_) ClearMiddle();
      // Positions more than 4097 before w are no candidate of a search
      // from w on.
      const int32_t from = std::max(middleInserted_, w - kMaxDistance - 2);
      for (int32_t c = from; c < indexed_.end; ++c) ladder_.InsertMiddle(win_, c);
      middleInserted_ = indexed_.end;
    }
    middleOn_ = next;
  }

 private:
  // The answer's score (0 when none) and distance, at distances 2 on, from
  // the chains or, with Direct, from each candidate. Level 1 caps a
  // candidate's score at d + 1, which only matters below d = 17: those
  // candidates are scored apart (SearchNear), the rest as at the other
  // levels, and a farther one wins only with a strictly greater score.
  template <bool WithMiddle, bool Direct>
  [[gnu::always_inline]] int32_t Search(int32_t w, int32_t& dist) {
    if constexpr (kCapped) {
      int32_t best = SearchNear<Direct>(w, dist);
      if (best < kMaxMatch) {
        int32_t farDist = 0;
        const int32_t far = SearchFrom<WithMiddle, Direct>(w, kMaxMatch - 1, farDist);
        if (far > best) {
          best = far;
          dist = farDist;
        }
      }
      return best;
    } else {
      return SearchFrom<WithMiddle, Direct>(w, 2, dist);
    }
  }
  [[gnu::noinline]] int32_t SearchDirect(int32_t w, int32_t& dist) { return Search<false, true>(w, dist); }

  // Puts positions from indexed_.end on into the chains, at least up to w,
  // in blocks of kAhead: a walk starts from w's own link, so positions
  // after w do no harm, and a block of fixed size costs no mispredicted
  // loop end at each search, as inserting exactly up to w did. Those that
  // can no longer be candidates of any later position are skipped.
  //
  // After a run, the positions whose 18 bytes recur d bytes later within it
  // are left out: at every later search the position d nearer scores the
  // same, so they can never be the answer. (That position lies at least 18
  // bytes back, so even level 1's cap of distance + 1 does not hold it
  // back.) Once used, a run lies behind indexed_.end and has no effect.
  //
  // Before the chains are first needed, a search with at most kDirectMax
  // candidates leaves them as they are, and CatchUp returns false: the
  // search scores each candidate. An input that is one long run then
  // needs the chains for none of its searches, and does not clear them.
  template <bool WithMiddle>
  bool CatchUp(int32_t w) {
    if (indexed_.end > w) return true;
    if (!cleared_) [[unlikely]] {
      if (CandidatesAt(w) <= kDirectMax) return false;
      if (!clear_.chains) ladder_.Clear();
      if (middleOn_) ClearMiddle();
      cleared_ = true;
    }
    int32_t c = std::max(indexed_.end, w - kMaxDistance - 2);
    if (c <= run_.last) {
      // Past a run: just up to w, as the run may go on and its positions
      // be left out. Those before it go in (a run may start before the
      // chains are first needed).
      for (; c < run_.first; ++c) ladder_.template Insert<WithMiddle>(win_, c);
      indexed_.leftOut = run_.last;
      c = run_.last + 1;
      for (; c + 4 <= w + 1; c += 4) {
        ladder_.template Insert<WithMiddle>(win_, c);
        ladder_.template Insert<WithMiddle>(win_, c + 1);
        ladder_.template Insert<WithMiddle>(win_, c + 2);
        ladder_.template Insert<WithMiddle>(win_, c + 3);
      }
      for (; c <= w; ++c) ladder_.template Insert<WithMiddle>(win_, c);
      indexed_.end = c;
      if constexpr (WithMiddle) middleInserted_ = indexed_.end;
      return true;
    }
    for (; c <= w; c += kAhead) {
#pragma GCC unroll 64
      for (int32_t i = 0; i < kAhead; ++i) ladder_.template Insert<WithMiddle>(win_, c + i);
    }
    indexed_.end = c;
    if constexpr (WithMiddle) middleInserted_ = indexed_.end;
    return true;
  }

  void ClearMiddle() {
    if (!clear_.middle) ladder_.middle.Clear();
    middleCleared_ = true;
  }

  // How many data candidates a search at w has (distances 2 on), not
  // counting a run's positions, which are never the nearest best: each has
  // the same 18 bytes as the one d nearer.
  int32_t CandidatesAt(int32_t w) const {
    const int32_t lo = std::max(kFirstIndexed, w - kMaxDistance);
    const int32_t hi = w - 2;
    const int32_t inRun = std::max(0, std::min(hi, run_.last) - std::max(lo, run_.first) + 1);
    return std::max(0, hi - lo + 1) - inRun;
  }

  // Best from lo to hi by scoring each candidate, nearest first, but a
  // run's positions (see CandidatesAt): 0 when none agrees in kShortKey.
  int32_t ScanDirect(int32_t w, int32_t lo, int32_t hi, int32_t& dist) const {
    const uint8_t* a = win_ + w;
    int32_t best = kShortKey - 1;
    for (int32_t c = hi; c >= lo; --c) {
      if (c <= run_.last && c >= run_.first) {
        c = run_.first;
        continue;
      }
      const int32_t len = Agree18(win_ + c, a);
      if (len > best) {
        best = len;
        dist = w - c;
        if (best == kMaxMatch) break;
      }
    }
    return best >= kShortKey ? best : 0;
  }

  // The ladder's answer from lo to hi, taking a lookahead that opens with
  // a run the way that suits it while no position since lo is left out.
  template <bool CheckHi, bool WithMiddle>
  int32_t SearchChains(int32_t w, int32_t lo, int32_t hi, int32_t& dist) {
    const int32_t best =
        ladder_.template Search<CheckHi, WithMiddle>(win_, w, lo, hi, dist, middle_.steps, indexed_);
    if (best != Ladder<kShortKey>::kOpensRun) [[likely]]
      return best;
    if (indexed_.leftOut < lo)
      return ladder_.template SearchRun<CheckHi, WithMiddle>(win_, w, lo, hi, dist, middle_.steps, indexed_);
    return ladder_.template Plain<CheckHi, WithMiddle>(win_, w, lo, hi, dist, middle_.steps, indexed_);
  }

  // Best at distance >= minDist, scored min(L, 18): the chains' answer, or
  // the zero prefix's where that is strictly better (it lies farther).
  template <bool WithMiddle, bool Direct>
  int32_t SearchFrom(int32_t w, int32_t minDist, int32_t& dist) {
    const int32_t lo = std::max(kFirstIndexed, w - kMaxDistance);
    const int32_t hi = w - minDist;
    int32_t chainDist = 0;
    int32_t chains = 0;
    if (hi >= lo) {
      if constexpr (Direct)
        chains = ScanDirect(w, lo, hi, chainDist);
      else
        chains = minDist == 2 ? SearchChains<false, WithMiddle>(w, lo, hi, chainDist)
                              : SearchChains<true, WithMiddle>(w, lo, hi, chainDist);
    }
    if (chains == kMaxMatch || w - minDist > kPrefixEnd + kMaxDistance) {
      dist = chainDist;
      return chains;
    }
    int32_t prefixDist = 0;
    const int32_t prefix = SearchZeroPrefix(win_, w, minDist, prefixDist);
    if (prefix > chains) {
      dist = prefixDist;
      return prefix;
    }
    dist = chainDist;
    return chains;
  }

  // Level 1, distances 2..16, scored min(L, 18, d + 1). Only candidates
  // agreeing in the short key can score: its chain holds them.
  template <bool Direct>
  int32_t SearchNear(int32_t w, int32_t& dist) const {
    const uint8_t* a = win_ + w;
    int32_t best = 0;
    if (Direct || w - 16 <= kPrefixEnd) {  // near the start: the prefix is near too
      for (int32_t d = 2; d <= 16; ++d) {
        const int32_t len = std::min(Agree18(a - d, a), d + 1);
        if (len > best) {
          best = len;
          dist = d;
        }
      }
      return best;
    }
    const Rung<kShortKey>& rung = ladder_.shorter;
    int32_t c = rung.StartAt(w);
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

  // The last tokens in a row that each scored 18 at one distance d up to
  // kNearMax, the first found by a full search (or, before the chains are
  // first needed, at kFirst by the first check): over the bytes they cover
  // every byte equals the byte d back, so each position from `first`, the
  // run's start - d, to `last` has the same 18 bytes as the position d
  // later. While the run goes on, near_ is d.
  struct Run {
    int32_t distance = 0;
    int32_t first = 0;
    int32_t last = -1;
  };
  // The farthest distance worth trying each nearer one directly.
  static constexpr int32_t kNearMax = tuning::kNearMax;
  // Up to this distance d no nearer one need be tried (levels 2 and 3).
  // The bytes from the run's start - d to the lookahead's 18th have period
  // d. If a nearer d' agreed in 18 bytes, the lookahead's 18 bytes and the
  // d' before them would have periods d and d' and be at least
  // d + d' - gcd(d, d') long (as d - 18 <= 1), so they would have period
  // g = gcd(d, d') (Fine and Wilf), and, being at least d + g long, so
  // would the whole stretch. Then at the run's first token max(g, 2) < d
  // would have agreed in 18 bytes too, yet the full search found d the
  // nearest that does.
  static constexpr int32_t kPeriodProof = 19;
  // Positions put into the chains in one block (see CatchUp). A block
  // reads 8 bytes from each of its positions: all within the 64 zero bytes
  // behind the input, and within a stretch's hold.
  static constexpr int32_t kAhead = tuning::kInsertBlock;
  static_assert(kAhead + 7 <= kWindowBack);
  static_assert(kAhead <= Rung<kShortKey>::kRing - kWindowSize);
  // Before the chains are first needed, a search with at most this many
  // candidates scores each of them (see CatchUp).
  static constexpr int32_t kDirectMax = tuning::kDirectMax;
  // Inputs of up to this many positions leave the heads they used zeroed.
  static constexpr int32_t kForgetMost = tuning::kForgetMost;
  static_assert(kForgetMost < tuning::kStretch, "the window holds the whole input");

  const uint8_t* win_ = nullptr;
  int32_t end_;            // window index just past the input
  int32_t near_ = kFirst;  // the distance tried first
  Run run_;
  // The chains hold the positions below indexed_.end; indexed_.leftOut is
  // the last position left out of them after a run.
  Indexed indexed_{kFirstIndexed, -1};
  bool cleared_ = false;        // whether the chains have been cleared
  bool middleCleared_ = false;  // whether the middle rung's have been, too
  bool middleOn_ = false;
  int32_t middleInserted_ = kFirstIndexed;
  MiddleRungChoice middle_{kWindowFront};
  ClearHeads clear_;  // the heads known to be zero at the start
  Ladder<kShortKey> ladder_;
};

// Calls f(std::integral_constant<int, N>{}) for the greedy level N.
template <typename F>
decltype(auto) WithGreedyLevel(int number, F&& f) {
  switch (number) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    default:
      return f(std::integral_constant<int, 2>{});
  }
}

}  // namespace
}  // namespace tovra::detail
