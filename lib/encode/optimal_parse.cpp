// The optimal level: a shortest path over every position of the input.
//
// Weights: a stream of t tokens whose own bytes (one per literal, two per
// reference) come to B holds a flag byte per group of eight tokens begun,
// so its payload is B + ceil(t / 8) = ceil((8 B + t) / 8). Weighing each
// literal 9 and each reference 17 (8 per byte, 1 per token), a parse
// weighs 8 B + t, and since ceil is monotone, the lightest parse gives the
// smallest payload. The tokens in the open group need no state of their
// own: the weight keeps their count in its low bits.
//
// Edges: from position p, a literal to p + 1 and a reference to p + L for
// every L from 3 to M(p), the longest match at p (longest_match.h) cut to
// the input's end. Every shorter length is a match at the longest one's
// distance, and no match at p is longer, so the lightest path over these
// edges is the lightest of all streams for the data, whatever distances
// they use; this one uses the nearest distance of the longest match.
//
// Algorithm: positions in order, each one's label (the lightest weight
// from the input's start and the length of the token that gives it) final
// before the edges from it are relaxed. Ties go to the nearer source: of
// the lightest paths to a position, the one whose last token is shortest,
// and so on back. The labels in reach of the position at hand (the next
// 18) are kept in registers as weights less its own, which lie within a
// few hundred of it; one not reached yet holds kUnreached more than the
// label 18 back. Invariant: these labels and the match data from the
// position on decide every later label and token.
//
// Committing: at a check at position p, a path that goes on past p has as
// its last node at or before p either p or an r in [p - 17, p) whose
// longest match reaches past p (the frontier). Their back-pointers are
// followed, the farthest forward first, until they meet in one node X:
// every path from there on runs through X, so the path up to X is settled
// and its tokens go out. Invariant: every node a later path can pass
// through descends from the last node committed, and the ring holds the
// byte, the longest match and the back-pointer of every position from that
// node on.
//
// Undecided: the ring holds the positions from the last node committed on,
// at first mostUndecided of them. Where the back-pointers have not met within that
// many positions of a check (on real data they meet within a few hundred;
// long runs with sparse changes can keep them apart for thousands), the
// ring doubles: nothing is committed before it is settled, so the stream
// is always the lightest, and the same however and in what pieces the
// matches were found.
//
// Threads: matches are found in jobs of `chunk` positions, each with its
// own copy of its bytes and the window before them, read by the calling
// thread, which makes the path and the tokens in order. With enough
// threads each worker also makes its job's own path, as if the input began
// at the job's first position; the calling thread follows the true path
// only until its labels at a position are the job's (by the invariant
// above, the job's back-pointers are the true ones from there on), and
// makes the rest of the job's path itself where that does not happen
// early in the job.
#include "lib/encode/optimal_parse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/encode/token_loop.h"
#include "lib/encode/worker_pool.h"
#include "lib/find/longest_match.h"
#include "lib/tuning.h"

namespace tovra::core {
namespace {

using detail::kZeroPrefix;
using detail::LongestMatchFinder;
using detail::PackedMatch;
using detail::TokenWriter;
using detail::Window;

constexpr int16_t kLiteralWeight = 9;
constexpr int16_t kReferenceWeight = 17;
// More than any path from 18 positions back weighs (at most 18 literals).
constexpr int16_t kUnreached = 0x4000;

// Eight labels at a time, in the vector registers every x86-64 has.
constexpr int32_t kLanes = 8;
using Lanes = uint16_t __attribute__((vector_size(2 * kLanes)));
using SignedLanes = int16_t __attribute__((vector_size(2 * kLanes)));
static_assert(kMaxMatch - kMinMatch + 1 == 2 * kLanes, "a reference's lengths fill two vectors");

// Lanes 1..7 of a, then lane 0 of b. (GCC makes a lane at a time of the
// generic shuffle on SSE2.)
template <typename V>
inline V ShiftIn(V a, V b) {
#if defined(__SSE2__)
  const auto x = __builtin_bit_cast(__m128i, a);
  const auto y = __builtin_bit_cast(__m128i, b);
  return __builtin_bit_cast(V, _mm_or_si128(_mm_srli_si128(x, 2), _mm_slli_si128(y, 14)));
#else
  return __builtin_shufflevector(a, b, 1, 2, 3, 4, 5, 6, 7, 8);
#endif
}

// The labels in reach of a position p, kept in registers: those of p + 1
// .. p + 18, each a weight, less p's own (which is final), and the length
// of the token that gives it; and the length of the token that gives p's.
// Those in reach lie within a few hundred of p's, one not reached yet
// within a few hundred of kUnreached.
struct Labels {
  uint16_t from;
  int16_t cost1, cost2;  // p + 1, p + 2
  uint16_t from1, from2;
  SignedLanes near, far;  // p + 3 .. p + 10, p + 11 .. p + 18
  Lanes nearFrom, farFrom;

  // At a position, before any edge from it.
  static Labels Start() {
    Labels s{};
    s.cost1 = s.cost2 = kUnreached;
    s.near = s.far = SignedLanes{} + kUnreached;
    return s;
  }

  // Relaxes the edges from p, whose longest match reaches `reach` bytes,
  // and moves on to p + 1.
  [[gnu::always_inline]] void Step(int32_t reach) {
    // Each edge is taken where it is no heavier, so that ties go to the
    // nearer source; the references weigh the same whatever their length.
    const bool literal = cost1 >= kLiteralWeight;  // mostly unforeseeable: no branch
    cost1 = literal ? kLiteralWeight : cost1;
    from1 = literal ? uint16_t{1} : from1;
    const SignedLanes beyond = SignedLanes{} + static_cast<int16_t>(reach + 1);
    Take(near, nearFrom, SignedLanes{3, 4, 5, 6, 7, 8, 9, 10}, beyond);
    Take(far, farFrom, SignedLanes{11, 12, 13, 14, 15, 16, 17, 18}, beyond);
    // p + 1's weight is the new base.
    const int16_t base = cost1;
    const SignedLanes lanes = SignedLanes{} + base;
    from = from1;
    cost1 = static_cast<int16_t>(cost2 - base);
    from1 = from2;
    cost2 = static_cast<int16_t>(near[0] - base);
    from2 = nearFrom[0];
    near -= lanes;
    far -= lanes;
    near = ShiftIn(near, far);
    nearFrom = ShiftIn(nearFrom, farFrom);
    far = ShiftIn(far, SignedLanes{} + kUnreached);
    farFrom = ShiftIn(farFrom, Lanes{});
  }

  // The nodes at or before p that the labels past p come from, bit k for
  // p - k: p itself, whose edges are still to come, and the source of each
  // label reached so far.
  uint32_t Sources() const {
    uint32_t nodes = 1;
    const auto add = [&nodes](int32_t k, uint16_t length) {
      if (length != 0) nodes |= 1u << (length - k);
    };
    add(1, from1);
    add(2, from2);
    for (int32_t k = 0; k < kLanes; ++k) add(3 + k, nearFrom[k]);
    for (int32_t k = 0; k + 1 < kLanes; ++k) add(3 + kLanes + k, farFrom[k]);  // p + 18 is not reached yet
    return nodes;
  }

  // Whether both give every later position the same label and token (their
  // weights counted from their own positions' alike).
  bool Same(const Labels& o) const {
    const auto lanes = [](SignedLanes a, SignedLanes b) {
      const auto x = __builtin_bit_cast(uint64_t __attribute__((vector_size(16))), a ^ b);
      return (x[0] | x[1]) == 0;
    };
    return from == o.from && cost1 == o.cost1 && cost2 == o.cost2 && from1 == o.from1 && from2 == o.from2 &&
           lanes(near, o.near) && lanes(far, o.far) &&
           lanes(__builtin_bit_cast(SignedLanes, nearFrom), __builtin_bit_cast(SignedLanes, o.nearFrom)) &&
           lanes(__builtin_bit_cast(SignedLanes, farFrom), __builtin_bit_cast(SignedLanes, o.farFrom));
  }

  // The reference to each lane's position, where its length is below
  // `beyond` and it is no heavier than the lane's label.
  static void Take(SignedLanes& costs, Lanes& froms, SignedLanes lengths, SignedLanes beyond) {
    const SignedLanes take = (costs >= kReferenceWeight) & (lengths < beyond);
    costs ^= (costs ^ kReferenceWeight) & take;
    froms ^= (froms ^ __builtin_bit_cast(Lanes, lengths)) & __builtin_bit_cast(Lanes, take);
  }
};

// The longest match cut to the input's end.
inline int32_t Reach(PackedMatch m, int32_t p, int32_t n) { return std::min(detail::MatchLength(m), n - p); }

constexpr int32_t kCheck = tuning::kPathCheck;
static_assert(std::has_single_bit(static_cast<uint32_t>(kCheck)) && kCheck > kMaxMatch);
inline bool IsCheck(int32_t p) { return (p & (kCheck - 1)) == 0 && p != 0; }

// A job's own path over its positions, as if the input began at its first:
// the length of the token that reaches each position, and the labels at
// each of its first kJoinWithin positions, at the checks in it and past
// its last. Once the true path's labels at a position are these, its
// tokens from there on are these (see the top of this file).
struct JobPath {
  static constexpr int32_t kJoinWithin = tuning::kPathJoinWithin;
  std::vector<uint8_t> backs;
  std::vector<Labels> starts;
  std::vector<Labels> checks;  // at the checks from the first on
  Labels end;

  // Room for a job of up to `count` positions.
  void Reserve(int32_t count) {
    backs.reserve(static_cast<size_t>(count));
    starts.reserve(static_cast<size_t>(std::min(count, kJoinWithin)));
    checks.reserve(static_cast<size_t>(count / kCheck + 1));
  }

  // Room for a job of `count` positions from data offset `first` on: made
  // by the calling thread, so that a worker allocates nothing.
  void Prepare(int32_t first, int32_t count) {
    backs.resize(static_cast<size_t>(count));
    starts.resize(static_cast<size_t>(std::min(count, kJoinWithin)));
    const auto checksBefore = [](int32_t p) { return p == 0 ? 0 : (p - 1) / kCheck; };  // in (0, p)
    checks.resize(static_cast<size_t>(checksBefore(first + count) - checksBefore(first)));
  }

  void Make(const PackedMatch* matches, int32_t first, int32_t count, int32_t n) {
    Labels labels = Labels::Start();
    size_t check = 0;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t p = first + k;
      if (k < kJoinWithin) starts[static_cast<size_t>(k)] = labels;
      if (IsCheck(p)) [[unlikely]]
        checks[check++] = labels;
      backs[static_cast<size_t>(k)] = static_cast<uint8_t>(labels.from);
      labels.Step(Reach(matches[k], p, n));
    }
    end = labels;
  }
};

class ShortestPath {
 public:
  ShortestPath(int32_t size, int32_t mostUndecided, const Progress& progress, TokenWriter& out)
      : n_(size), total_(size), mostUndecided_(mostUndecided), progress_(progress), out_(out) {
    // The ring holds the positions from the last commit to the position
    // at hand: at most mostUndecided and the positions up to the next check.
    ringSize_ =
        static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(mostUndecided + kCheck + kMaxMatch + 1)));
    ringMask_ = ringSize_ - 1;
    // Not cleared: a position's entries are written before they are read.
    match_.reset(new PackedMatch[static_cast<size_t>(ringSize_)]);
    byte_.reset(new uint8_t[static_cast<size_t>(ringSize_)]);
    back_.reset(new uint8_t[static_cast<size_t>(ringSize_)]);
  }

  // The next `count` positions: their bytes and longest matches.
  void Add(const uint8_t* bytes, const PackedMatch* matches, int32_t count) {
    Labels labels = labels_;  // in registers through the loop
    for (int32_t k = 0; k < count; ++k) {
      const int32_t p = p_ + k;
      const auto i = static_cast<size_t>(p & ringMask_);
      match_[i] = matches[k];
      byte_[i] = bytes[k];
      back_[i] = static_cast<uint8_t>(labels.from);
      if (IsCheck(p)) [[unlikely]] {
        labels_ = labels;
        Check(p);
        labels = labels_;
      }
      labels.Step(Reach(matches[k], p, n_));
    }
    labels_ = labels;
    p_ += count;
  }

  // The same, where the job's own path (made from `count` positions from
  // p_ on) gives the tokens once the true path's labels meet it.
  void Follow(const uint8_t* bytes, const PackedMatch* matches, int32_t count, const JobPath& job) {
    const int32_t first = p_;
    int32_t k = 0;
    const auto within = static_cast<int32_t>(job.starts.size());
    while (k < within && !labels_.Same(job.starts[static_cast<size_t>(k)])) {
      Add(bytes + k, matches + k, 1);
      ++k;
    }
    if (k == within) {  // never met: the rest as the true path goes
      Add(bytes + k, matches + k, count - k);
      return;
    }
    // From here on the job's tokens are the true path's; at each check its
    // labels are the true ones.
    size_t check = 0;
    for (int32_t p = first; p < first + k; ++p) check += IsCheck(p) ? 1 : 0;
    while (k < count) {
      const int32_t p = first + k;
      const int32_t next =
          std::min(count, ((p / kCheck) + 1) * kCheck - first);  // the next check, or the end
      const int32_t upTo = IsCheck(p) ? k + 1 : next;
      Copy(p, bytes + k, matches + k, job.backs.data() + k, upTo - k);
      if (IsCheck(p)) {
        labels_ = job.checks[check++];
        Check(p);
      }
      k = upTo;
    }
    labels_ = job.end;
    p_ = first + count;
  }

  int64_t Growths() const { return growths_; }

  // An input whose size was not known before it was read: as far as it is
  // known now (`size`), before the positions it bounds are added, and what
  // the progress calls count against (`total`, the bytes read so far).
  void Know(int32_t size, int32_t total) {
    n_ = size;
    total_ = total;
  }

  // After the last position: the rest of the path.
  void Finish() {
    back_[static_cast<size_t>(n_ & ringMask_)] = static_cast<uint8_t>(labels_.from);
    if (n_ > committed_) Commit(n_);
  }

 private:
  // Positions [p, p + count) into the ring as they are.
  void Copy(int32_t p, const uint8_t* bytes, const PackedMatch* matches, const uint8_t* backs,
            int32_t count) {
    while (count > 0) {
      const int32_t i = p & ringMask_;
      const int32_t piece = std::min(count, ringSize_ - i);
      std::memcpy(match_.get() + i, matches, sizeof(PackedMatch) * static_cast<size_t>(piece));
      std::memcpy(byte_.get() + i, bytes, static_cast<size_t>(piece));
      std::memcpy(back_.get() + i, backs, static_cast<size_t>(piece));
      p += piece;
      bytes += piece;
      matches += piece;
      backs += piece;
      count -= piece;
    }
  }

  uint8_t& Back(int32_t p) { return back_[static_cast<size_t>(p & ringMask_)]; }

  // Commits the path as far as the frontier of p has met (see the top of
  // this file), and makes the ring room for more where that leaves more
  // than mostUndecided_ undecided.
  void Check(int32_t p) {
    uint32_t nodes = labels_.Sources();  // bit k: the node at top - k
    int32_t top = p;
    while (nodes != 1 && top > committed_) {
      nodes = (nodes & ~1u) | (1u << Back(top));
      const int shift = std::countr_zero(nodes);
      top -= shift;
      nodes >>= shift;
    }
    if (top > committed_) Commit(top);
    if (p - committed_ > mostUndecided_) Grow(p);
  }

  // Twice the ring, with what it holds (the positions from the last node
  // committed to p) at their places in the new one.
  void Grow(int32_t p) {
    ++growths_;
    const int32_t size = 2 * ringSize_;
    const int32_t mask = size - 1;
    std::unique_ptr<PackedMatch[]> match(new PackedMatch[static_cast<size_t>(size)]);
    std::unique_ptr<uint8_t[]> byte(new uint8_t[static_cast<size_t>(size)]);
    std::unique_ptr<uint8_t[]> back(new uint8_t[static_cast<size_t>(size)]);
    for (int32_t q = committed_; q <= p; ++q) {
      const auto from = static_cast<size_t>(q & ringMask_);
      const auto to = static_cast<size_t>(q & mask);
      match[to] = match_[from];
      byte[to] = byte_[from];
      back[to] = back_[from];
    }
    match_ = std::move(match);
    byte_ = std::move(byte);
    back_ = std::move(back);
    ringSize_ = size;
    ringMask_ = mask;
    mostUndecided_ = size - kCheck - kMaxMatch - 1;
  }

  // Emits the tokens of the path from the last node committed to x.
  void Commit(int32_t x) {
    // Turn the path's back-pointers into the lengths of the tokens that
    // start at its nodes (those behind x are read no more).
    int32_t q = x;
    int32_t length = 0;
    while (q > committed_) {
      const int32_t back = Back(q);
      Back(q) = static_cast<uint8_t>(length);
      length = back;
      q -= back;
    }
    Back(q) = static_cast<uint8_t>(length);
    TokenWriter writer = out_;
    const Progress report = progress_;
    for (q = committed_; q < x;) {
      const auto i = static_cast<size_t>(q & ringMask_);
      if (report && (q & (kProgressStep - 1)) == 0) report(q, total_);
      const int32_t l = back_[i];
      if (l == 1)
        writer.Literal(byte_[i]);
      else
        writer.Reference(q, detail::MatchDistance(match_[i]), l);
      q += l;
      writer.EndToken(q >= n_);
      // A writer into a sink holds at most a block's tokens.
      if (q - blockStart_ >= detail::kBlock - kMaxMatch) {
        writer.EndBlock();
        blockStart_ = q;
      }
    }
    out_ = writer;
    committed_ = x;
  }

  int32_t n_;
  int32_t total_;          // what the progress calls count against
  int32_t mostUndecided_;  // the most positions the ring holds undecided
  const Progress progress_;
  TokenWriter& out_;
  // The ring, by position: its longest match, its byte, and the length of
  // the token that reaches it (on a committed path, of the one from it).
  std::unique_ptr<PackedMatch[]> match_;
  std::unique_ptr<uint8_t[]> byte_;
  std::unique_ptr<uint8_t[]> back_;
  int32_t ringSize_ = 0;
  int32_t ringMask_ = 0;
  int32_t p_ = 0;          // the next position to add
  int32_t committed_ = 0;  // the last node committed
  int32_t blockStart_ = 0;
  int64_t growths_ = 0;
  Labels labels_ = Labels::Start();  // of p_
};

// What a job's search reads around its positions: the window before them
// and the bytes after, as the block loop holds them.
constexpr int32_t kJobBefore = detail::kHeldBefore;
constexpr int32_t kJobAfter = detail::kHeldAfter;
static_assert(kJobBefore >= LongestMatchFinder::kReadBefore && kJobAfter >= LongestMatchFinder::kReadAfter);

// The workers' finders, by worker (not cleared when they are made: a
// finder sets its chains up when it first searches, on its worker).
struct Finders {
  std::vector<std::unique_ptr<LongestMatchFinder>> byWorker;
};

// The matches of positions [start, stop), found by a worker from its own
// copy of the bytes it reads.
struct Job final : detail::WorkerJob {
  int32_t start = 0;
  int32_t stop = 0;
  int32_t end = 0;             // where the input ends, as far as it is known (see Fill)
  std::vector<uint8_t> bytes;  // window indices from start - kJobBefore on
  std::vector<PackedMatch> matches;
  bool withPath = false;  // whether the worker makes its own path too
  JobPath path;
  const Finders* finders = nullptr;

  // Allocates nothing and throws nothing: the job's room is made for it.
  void Run(int worker) noexcept override {
    finders->byWorker[static_cast<size_t>(worker)]->Find(Base(), start, stop, end, matches.data());
    if (withPath) path.Make(matches.data(), start - kZeroPrefix, stop - start, end - kZeroPrefix);
  }

  // Room for a job of up to `count` positions, and for its own path.
  void Reserve(int32_t count, bool ownPath) {
    bytes.reserve(static_cast<size_t>(count + kJobBefore + kJobAfter));
    matches.reserve(static_cast<size_t>(count));
    if (ownPath) path.Reserve(count);
  }

  // Where window index 0 would be (as Window::Base).
  const uint8_t* Base() const { return bytes.data() - (start - kJobBefore); }

  // Its bytes, read from the window (in holds it can make). An input of a
  // size not known before may turn out to end before `to`: the job then
  // stops there. Where it does not, the end lies past the job by more than
  // a match reaches, which is all the job's matches need to know of it.
  void Fill(Window& window, int32_t from, int32_t to) {
    start = from;
    stop = to;
    bytes.resize(static_cast<size_t>(to - from + kJobBefore + kJobAfter));
    int32_t copied = std::max(0, from - kJobBefore);
    for (int32_t piece = from; piece < stop;) {
      const int32_t pieceEnd = std::min(stop, piece + detail::kBlock);
      detail::HoldFor(window, piece, pieceEnd);
      end = kZeroPrefix + window.Size();
      stop = std::min(stop, end);
      const int32_t held = std::min(end + detail::kWindowBack, pieceEnd + kJobAfter);
      std::memcpy(bytes.data() + (copied - (from - kJobBefore)), window.Base() + copied,
                  static_cast<size_t>(held - copied));
      copied = held;
      piece = pieceEnd;
    }
    matches.resize(static_cast<size_t>(stop - start));
  }
};

// The jobs in flight for up to `threads` workers (two each and one), made
// with their memory before any worker is started; how many workers they
// are enough for.
int ReserveJobs(std::vector<std::unique_ptr<Job>>& spare, int threads, int32_t chunk) {
  const int64_t most = 2 * int64_t{threads} + 1;
  try {
    while (static_cast<int64_t>(spare.size()) < most) {
      auto job = std::make_unique<Job>();
      job->Reserve(chunk, threads >= tuning::kPathJobsFrom);
      spare.push_back(std::move(job));
    }
  } catch (const std::bad_alloc&) {
    // As many workers as there is memory for their jobs.
  }
  return static_cast<int>(std::min<int64_t>(threads, (static_cast<int64_t>(spare.size()) - 1) / 2));
}

}  // namespace

struct OptimalSteps::State {
  State(const EncodeOptions& encode, TokenWriter& out, int32_t size, int32_t mostUndecided)
      : options(encode), path(size, mostUndecided, encode.progress, out) {}

  const EncodeOptions options;
  ShortestPath path;
  // For the calling thread's own search, once it needs it.
  std::unique_ptr<LongestMatchFinder> finder;
  std::vector<PackedMatch> matches;
  int32_t piece = kZeroPrefix;  // the next position to add
};

OptimalSteps::OptimalSteps(const EncodeOptions& options, TokenWriter& out, int32_t size,
                           int32_t mostUndecided)
    : state_(std::make_unique<State>(options, out, size, mostUndecided)) {}

OptimalSteps::~OptimalSteps() = default;

void OptimalSteps::AddUpTo(Window& window, int32_t to) {
  State& s = *state_;
  if (!s.finder) {
    // NOLINTNEXTLINE(modernize-make-unique): not cleared, as above
    s.finder.reset(new LongestMatchFinder);
    s.matches.resize(static_cast<size_t>(detail::kBlock));
  }
  // A block at a time. A size not known before is known as far as a
  // piece reads once it is held.
  int32_t end = kZeroPrefix + window.Size();
  while (s.piece < std::min(to, end)) {
    const int32_t piece = s.piece;
    detail::HoldFor(window, piece, std::min({end, piece + detail::kBlock, to}));
    const int32_t n = window.Size();
    end = kZeroPrefix + n;
    s.path.Know(n, window.ProgressTotal());
    const int32_t pieceEnd = std::min({end, piece + detail::kBlock, to});
    if (pieceEnd <= piece) break;
    s.finder->Find(window.Base(), piece, pieceEnd, end, s.matches.data());
    s.path.Add(window.Base() + piece, s.matches.data(), pieceEnd - piece);
    s.piece = pieceEnd;
  }
}

int64_t OptimalSteps::Finish(Window& window) {
  AddUpTo(window, std::numeric_limits<int32_t>::max());
  state_->path.Finish();
  return state_->path.Growths();
}

int64_t OptimalSteps::Encode(Window& window) {
  State& s = *state_;
  ShortestPath* const path = &s.path;
  const EncodeOptions& options = s.options;
  int32_t n = window.Size();
  int32_t end = kZeroPrefix + n;
  const int32_t chunk = options.jobSize > 0 ? options.jobSize : tuning::kOptimalChunk;
  if (!window.SizeKnown()) {
    // Of an input whose size is not known yet, what the window holds at
    // first is read: that tells the size of a small one.
    detail::HoldFor(window, kZeroPrefix, std::min(end, kZeroPrefix + detail::kBlock));
    n = window.Size();
    end = kZeroPrefix + n;
    path->Know(n, window.ProgressTotal());
  }
  const int64_t jobs = (int64_t{n} + chunk - 1) / chunk;
  const int threads = static_cast<int>(std::min<int64_t>(std::max(1, options.threads), jobs));
  if (threads > 1) {
    // Jobs in flight, in order; those done with are used again. (Declared
    // before the pool, so that its workers have stopped before they go.)
    std::deque<std::unique_ptr<Job>> inFlight;
    std::vector<std::unique_ptr<Job>> spare;
    const int reserved = ReserveJobs(spare, threads, chunk);
    Finders finders{std::vector<std::unique_ptr<LongestMatchFinder>>(static_cast<size_t>(reserved))};
    detail::WorkerPool pool(reserved, [&finders](int worker) {
      try {
        // Not cleared (new, as make_unique_for_overwrite is lacking in some standard libraries).
        auto& finder = finders.byWorker[static_cast<size_t>(worker)];
        // NOLINTNEXTLINE(modernize-make-unique): make_unique would clear it
        finder.reset(new LongestMatchFinder);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    });
    const int workers = pool.Workers();
    for (int32_t next = kZeroPrefix; workers > 0;) {
      while (next < end && static_cast<int>(inFlight.size()) < 2 * workers + 1) {
        std::unique_ptr<Job> job;
        if (spare.empty()) {
          job = std::make_unique<Job>();
        } else {
          job = std::move(spare.back());
          spare.pop_back();
        }
        job->Fill(window, next, static_cast<int32_t>(std::min<int64_t>(end, int64_t{next} + chunk)));
        // Read as it goes, an input of a size not known before is known as
        // far as the job's bytes.
        n = window.Size();
        end = kZeroPrefix + n;
        path->Know(n, window.ProgressTotal());
        if (job->stop == next) break;  // it ends right here
        // With few workers the calling thread has time to make the path.
        job->withPath = workers >= tuning::kPathJobsFrom;
        if (job->withPath) job->path.Prepare(next - kZeroPrefix, job->stop - next);
        next = job->stop;
        job->finders = &finders;
        pool.Submit(*job);
        inFlight.push_back(std::move(job));
      }
      if (inFlight.empty()) break;
      Job& job = *inFlight.front();
      pool.Wait(job);
      if (job.withPath)
        path->Follow(job.Base() + job.start, job.matches.data(), job.stop - job.start, job.path);
      else
        path->Add(job.Base() + job.start, job.matches.data(), job.stop - job.start);
      spare.push_back(std::move(inFlight.front()));
      inFlight.pop_front();
    }
    if (workers > 0) {
      path->Finish();
      return path->Growths();
    }
  }
  // The calling thread alone (also where no worker could be had).
  return Finish(window);
}

int64_t EncodeOptimal(Window& window, const EncodeOptions& options, TokenWriter& out, int32_t mostUndecided) {
  return OptimalSteps(options, out, window.Size(), mostUndecided).Encode(window);
}

}  // namespace tovra::core
