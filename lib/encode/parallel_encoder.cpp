// Parallel encoding with the single-threaded stream's bytes.
//
// The greedy parse is the same from any token start on: the token at a
// position depends only on the data around it (a window back, 24 bytes
// on), not on how the parse got there. So the input is cut into chunks,
// and each is parsed by a worker from its own start, its search first
// warmed with the window before it, on into the next chunk by an overlap.
// The calling thread joins the parses in order: the true parse (the
// first chunk's, to begin with) is followed until it reaches a token start
// that the next chunk's parse has too; from there on the two are the same,
// and the next chunk's parse carries on. Where the true parse runs out of
// its overlap without meeting one (periodic data, runs, where every token
// is 18 bytes long at one distance and the parses stay out of step), the
// calling thread goes on with it itself, a span at a time, until it meets
// a chunk's parse or the input ends. Where that happens chunk after chunk,
// and where the input starts with such data, the calling thread parses on
// alone, and gives the input back to the workers from the first span that
// does not end in references of the longest length nearly all.
//
// Tokens are recorded apart from their groups (token_list.h), since where
// a chunk's tokens fall in the groups is known only once everything before
// them is joined; the calling thread lays them out in groups and hands the
// payload on, and makes the progress calls that the single-threaded
// encoder would: each worker marks the multiples of 1024 where its parse
// starts a token, and those of the joined stretches are reported.
//
// Memory is bounded by the chunks in flight (two per worker), not by the
// input: the input is read where it is asked for, and each chunk's tokens
// are let go once joined.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "lib/core.h"
#include "lib/find/match_index.h"
#include "lib/encode/token_list.h"
#include "lib/tuning.h"
#include "lib/encode/window.h"

namespace tovra::core {
namespace {

using detail::IndexedLevel;
using detail::IndexedParser;
using detail::kWindowFront;
using detail::TokenCursor;
using detail::TokenList;
using detail::Window;

IndexedLevel LevelOf(int level) {
  return level == 1 ? IndexedLevel::Bytes : level == 3 ? IndexedLevel::Quads : IndexedLevel::Pairs;
}

// A parse of [start, ...): its tokens, where it ends (the next token's
// start) and the multiples of 1024 where it starts a token.
struct Span {
  int32_t start = 0;
  int32_t end = 0;
  TokenList list;
  int32_t markBase = 0;  // the multiple of 1024 of bit 0, in units of 1024
  std::vector<uint64_t> marks;

  void Prepare(int32_t from, int32_t to) {
    start = from;
    end = from;
    list.Reserve(static_cast<int64_t>(to - from) + kMaxMatch);
    markBase = (from - kWindowFront) >> 10;
    marks.assign(static_cast<size_t>(((to - kWindowFront) >> 10) - markBase + 2) / 64 + 1, 0);
  }
  // The progress report a parse is run with: it marks.
  Progress Marker() {
    return Progress{[](void* context, int32_t position, int32_t) {
                      Span& span = *static_cast<Span*>(context);
                      const auto bit = static_cast<size_t>((position >> 10) - span.markBase);
                      span.marks[bit >> 6] |= uint64_t{1} << (bit & 63);
                    },
                    this};
  }
  bool Marked(int32_t position) const {
    const auto bit = static_cast<size_t>((position >> 10) - markBase);
    return (bit >> 6) < marks.size() && ((marks[bit >> 6] >> (bit & 63)) & 1);
  }
  TokenCursor Begin() const { return TokenCursor{0, 0, start}; }
  bool AtEnd(const TokenCursor& at) const { return at.token == list.tokens; }
};

// What makes a window over the input for a parse of [from, to).
class InputWindows {
 public:
  InputWindows(int32_t size, const ParallelInput& input) : size_(size), input_(input) {}
  Window Make(int32_t to) const {
    if (input_.data != nullptr) return Window(size_, input_.data);
    Window window(size_, input_.readAt);
    if (to < kWindowFront + size_) window.Limit(to + detail::kHeldAfter + 64);
    return window;
  }
  // The same for a window made before.
  void Restart(Window& window, int32_t to) const {
    window.Restart();
    if (input_.data == nullptr && to < kWindowFront + size_) window.Limit(to + detail::kHeldAfter + 64);
  }

 private:
  int32_t size_;
  const ParallelInput& input_;
};

// One chunk's job: its span, parsed by a worker.
struct Job {
  Span span;
  int32_t start = 0;       // the chunk's start
  int32_t stop = 0;        // the chunk's end
  int32_t to = 0;          // where its parse stops: the overlap's end
  TokenCursor mark;        // the first token at or past stop
  std::exception_ptr failure;
  bool done = false;
};

// Workers that parse chunks. As many as can be had are started (none, if
// no thread can be); a worker whose memory cannot be had gives its job
// back and ends, and once none is left the calling thread runs the jobs it
// waits for itself. The stream is the same either way.
// Workers that parse chunks. They are started one at a time, each with its
// window and search tables, while a thread and its memory can be had
// (none, it may be); a worker whose memory for a job cannot be had gives
// the job back and ends, and once none is left the calling thread runs
// the jobs it waits for itself. The stream is the same either way.
class Pool {
 public:
  // What must be free once a worker has its memory, for it to work.
  static constexpr size_t kRoomLeft = 64 << 20;

  Pool(int threads, const InputWindows& windows, IndexedLevel level, int32_t end)
      : windows_(windows), level_(level), end_(end) {
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // no more threads can be had
      }
      std::unique_lock lock(mutex_);
      started_.wait(lock, [&] { return answered_ == i + 1; });
      if (workers_ == i + 1) continue;
      lock.unlock();
      threads_.back().join();  // it could not have its memory: nor could more
      threads_.pop_back();
      break;
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Workers at work: the jobs worth having in flight follow them.
  int Workers() {
    std::lock_guard lock(mutex_);
    return workers_;
  }
  void Submit(Job* job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_one();
  }
  // Jobs not yet begun are not begun (and count as done).
  void Drop() {
    std::lock_guard lock(mutex_);
    for (Job* job : queue_) job->done = true;
    queue_.clear();
  }
  bool Done(const Job& job) {
    std::lock_guard lock(mutex_);
    return job.done;
  }
  void Wait(Job& job) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done || workers_ == 0; });
    if (!job.done) {
      // No worker is left to run it.
      std::erase(queue_, &job);
      lock.unlock();
      if (!parser_) Equip(window_, parser_);
      if (!parser_ || !Run(job, *window_, *parser_)) throw std::bad_alloc();
      lock.lock();
      job.done = true;
    }
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  // A window and search tables; none where their memory cannot be had.
  void Equip(std::unique_ptr<Window>& window, std::unique_ptr<IndexedParser>& parser) noexcept {
    try {
      window = std::make_unique<Window>(windows_.Make(end_));
      parser = IndexedParser::Make(level_, end_);
    } catch (const std::bad_alloc&) {
      window.reset();
      parser.reset();
    }
  }

  void Work() {
    // A worker's window and search tables serve each of its jobs in turn.
    std::unique_ptr<Window> window;
    std::unique_ptr<IndexedParser> parser;
    Equip(window, parser);
    // It works only where that leaves room for the calling thread and the
    // chunks' tokens (under a limit on memory, most of all).
    if (void* room = std::malloc(kRoomLeft)) {
      std::free(room);
    } else {
      window.reset();
      parser.reset();
    }
    {
      std::lock_guard lock(mutex_);
      ++answered_;
      if (parser) ++workers_;
    }
    started_.notify_all();
    if (!parser) return;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      const bool ran = Run(*job, *window, *parser);
      {
        std::lock_guard lock(mutex_);
        if (ran) {
          job->done = true;
        } else {
          // The job's memory could not be had: it goes back, and this
          // worker ends.
          queue_.push_front(job);
          --workers_;
        }
      }
      finished_.notify_all();
      if (!ran) {
        wake_.notify_one();
        return;
      }
    }
  }

  // False when the memory for the job cannot be had; any other failure is
  // the job's.
  bool Run(Job& job, Window& window, IndexedParser& parser) noexcept {
    try {
      Span& span = job.span;
      const int32_t to = job.to;
      span.Prepare(job.start, to);
      windows_.Restart(window, to);
      parser.Restart();
      const Progress marker = span.Marker();
      const int32_t next = parser.Parse(window, marker, span.list, span.start, job.stop);
      job.mark = TokenCursor{span.list.tokens, span.list.size, next};
      span.end = next < to ? parser.Parse(window, marker, span.list, next, to) : next;
    } catch (const std::bad_alloc&) {
      return false;
    } catch (...) {
      job.failure = std::current_exception();
    }
    return true;
  }

  const InputWindows& windows_;
  IndexedLevel level_;
  int32_t end_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::condition_variable started_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  int answered_ = 0;  // workers that have tried to get their memory
  int workers_ = 0;   // workers that have it, and have not ended for want of more
  std::vector<std::thread> threads_;
  // The calling thread's, for the jobs it runs itself.
  std::unique_ptr<Window> window_;
  std::unique_ptr<IndexedParser> parser_;
};

// The calling thread's own parse, where the true one has left the spans
// it could follow: a span at a time, carried on while it goes on where the
// last one ended.
class Carrier {
 public:
  Carrier(const InputWindows& windows, IndexedLevel level, int32_t end)
      : windows_(windows), level_(level), end_(end) {}

  // A span of the true parse from `from` on, of about `length` positions.
  Span& From(int32_t from, int32_t length) {
    if (!parser_ || from != next_) {
      window_ = std::make_unique<Window>(windows_.Make(end_));
      parser_ = IndexedParser::Make(level_, end_);
    }
    const int32_t to = static_cast<int32_t>(std::min<int64_t>(end_, int64_t{from} + length));
    span_.Prepare(from, to);
    span_.end = parser_->Parse(*window_, span_.Marker(), span_.list, from, to);
    next_ = span_.end;
    return span_;
  }

 private:
  const InputWindows& windows_;
  IndexedLevel level_;
  int32_t end_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<IndexedParser> parser_;
  int32_t next_ = 0;
  Span span_;
};

// Whether the latter half of a span is (nearly) all references of the
// longest length: runs and periodic data, where parses from different
// starts stay out of step. (The first half may be where such data starts.)
bool EndsAllLongest(const Span& span) {
  const int32_t half = span.start + (span.end - span.start) / 2;
  TokenCursor at = span.Begin();
  while (!span.AtEnd(at) && at.position < half) span.list.Advance(at);
  const int64_t tokens = span.list.tokens - at.token;
  return tokens > 0 && 2 * int64_t{span.end - at.position} >= (2 * kMaxMatch - 1) * tokens;
}

int32_t ParallelChunk(int64_t size, const EncodeOptions& options) {
  if (options.chunk > 0) return options.chunk;
  const int64_t threads = std::max(1, options.threads);
  return static_cast<int32_t>(
      std::clamp<int64_t>(size / (4 * threads), tuning::kSmallestChunk, tuning::kLargestChunk));
}

}  // namespace

bool RunsInParallel(int64_t size, const EncodeOptions& options) noexcept {
  if (options.threads <= 1 || options.strategy != nullptr || options.level < 1 || options.level > 3)
    return false;
  return options.chunk > 0 ? size > options.chunk : size >= tuning::kParallelFrom;
}

tovra_status EncodeParallel(int32_t size, const ParallelInput& input, const EncodeOptions& options,
                            detail::TokenSink& sink, int64_t* payloadSize) {
  if (const tovra_status s = Admissible(size, options); s != TOVRA_OK) return s;
  const InputWindows windows(size, input);
  if (!RunsInParallel(size, options)) {
    try {
      Window window = windows.Make(kWindowFront + size);
      auto buffer = std::make_unique<uint8_t[]>(kSinkBufferSize);
      return EncodeToSink(window, options, sink, buffer.get(), payloadSize);
    } catch (const std::bad_alloc&) {
      return TOVRA_ERROR_MEMORY;
    }
  }
  const int32_t end = kWindowFront + size;
  const int32_t chunk = ParallelChunk(size, options);
  const int32_t overlap = std::max(kMaxMatch, std::min(tuning::kChunkOverlap, chunk / 4));
  const int32_t chunks = static_cast<int32_t>((int64_t{size} + chunk - 1) / chunk);
  const int threads = std::min(options.threads, chunks);
  const IndexedLevel level = LevelOf(options.level);
  const Progress& progress = options.progress;
  // Spans the calling thread parses alone: the first, and those after it
  // where the parses are out of step (smaller with the chunks of tests).
  const int32_t firstSpan = options.chunk > 0 ? std::min(tuning::kCarrierSpan, chunk) : tuning::kCarrierSpan;
  const int32_t aloneSpan =
      options.chunk > 0 ? std::min<int32_t>(tuning::kCarrierAloneSpan, 4 * chunk) : tuning::kCarrierAloneSpan;
  try {
    detail::GroupWriter groups(sink);
    // Jobs let go are used again, with their spans' memory: a fresh one
    // each time would be mapped, faulted in and unmapped, which stalls
    // every thread of the process.
    std::vector<std::unique_ptr<Job>> spare;
    std::deque<std::unique_ptr<Job>> dropped;  // let go while a worker had them
    std::deque<std::unique_ptr<Job>> jobs;     // submitted, not yet let go, in order
    Pool pool(threads, windows, level, end);
    Carrier carrier(windows, level, end);

    int32_t nextStart = end;  // where the next chunk to submit starts; none at end
    auto submit = [&] {
      while (nextStart < end && static_cast<int>(jobs.size()) < 2 * std::max(1, pool.Workers()) + 1) {
        std::unique_ptr<Job> job;
        if (spare.empty()) {
          job = std::make_unique<Job>();
        } else {
          job = std::move(spare.back());
          spare.pop_back();
          job->failure = nullptr;
          job->done = false;
        }
        job->start = nextStart;
        job->stop = static_cast<int32_t>(std::min<int64_t>(end, int64_t{nextStart} + chunk));
        job->to = static_cast<int32_t>(std::min<int64_t>(end, int64_t{job->stop} + overlap));
        nextStart = job->stop;
        pool.Submit(job.get());
        jobs.push_back(std::move(job));
      }
    };

    // The true parse: tokens of `at` from `from` are not yet laid out, and
    // `seek` walks on from there to find where it meets the next chunk's.
    Span none;
    none.Prepare(kWindowFront, kWindowFront);
    const Span* at = &none;
    TokenCursor from = at->Begin();
    TokenCursor seek = from;
    int32_t reported = 0;  // multiples of 1024 below this are reported
    auto layOut = [&](const TokenCursor& to) {
      groups.Append(at->list, from, to);
      if (progress) {
        const int32_t first = std::max(reported, (from.position - kWindowFront + kProgressStep - 1) & ~(kProgressStep - 1));
        for (int32_t p = first; p < to.position - kWindowFront; p += kProgressStep)
          if (at->Marked(p)) progress(p, size);
        reported = to.position - kWindowFront;
      }
      from = to;
    };

    // Alone, the calling thread parses on, a span at a time, while the data
    // is runs or periodic; a first span tells whether the input starts so.
    // Otherwise the chunks from where the true parse stands are joined in
    // order; the one the true parse is in stays at the front while it is
    // followed.
    bool alone = options.aloneWhereOutOfStep;
    if (!alone) nextStart = kWindowFront;
    size_t nextIndex = 0;  // in `jobs`: the next chunk to join
    size_t following = 0;  // in `jobs`: the span followed, when it is a job's
    bool onJob = false;
    int missed = 0;  // chunks in a row whose parse the true one passed without meeting
    for (;;) {
      if (alone) {
        while (!at->AtEnd(seek)) at->list.Advance(seek);
        if (seek.position >= end) break;
        layOut(seek);
        if (at != &none && !EndsAllLongest(*at)) {
          // The data has changed: back to the workers, from here.
          alone = false;
          nextStart = seek.position;
          for (auto& job : dropped)
            if (pool.Done(*job)) spare.push_back(std::move(job));
          std::erase(dropped, nullptr);
          continue;
        }
        at = &carrier.From(seek.position, at == &none ? firstSpan : aloneSpan);
        from = seek = at->Begin();
        continue;
      }
      submit();
      if (nextIndex == jobs.size()) break;
      Job& job = *jobs[nextIndex];
      pool.Wait(job);
      const Span& other = job.span;
      TokenCursor b = other.Begin();
      bool met = false;
      while (!other.AtEnd(b)) {
        if (seek.position == b.position) {
          met = true;
          break;
        }
        if (at->AtEnd(seek)) {
          if (seek.position >= end) break;
          layOut(seek);
          at = &carrier.From(seek.position, tuning::kCarrierSpan);
          onJob = false;
          from = seek = at->Begin();
          continue;
        }
        if (seek.position < b.position)
          at->list.Advance(seek);
        else
          other.list.Advance(b);
      }
      if (met) {
        layOut(seek);
        at = &other;
        from = b;
        seek = b.token <= job.mark.token ? job.mark : b;
        onJob = true;
        following = nextIndex;
      }
      // Where the parses stay out of step chunk after chunk, the workers'
      // parses are of no use: the calling thread goes on alone, and the
      // jobs not yet begun are dropped.
      missed = met ? 0 : missed + 1;
      if (missed == tuning::kMissesBeforeAlone && options.aloneWhereOutOfStep && !onJob) {
        pool.Drop();
        for (auto& j : jobs) dropped.push_back(std::move(j));
        jobs.clear();
        nextStart = end;
        nextIndex = following = 0;
        missed = 0;
        alone = true;
        continue;
      }
      // Jobs before the one followed are done with.
      const size_t keepFrom = onJob ? following : nextIndex + 1;
      for (size_t k = 0; k < keepFrom && !jobs.empty(); ++k) {
        spare.push_back(std::move(jobs.front()));
        jobs.pop_front();
      }
      following -= std::min(following, keepFrom);
      nextIndex = nextIndex + 1 - std::min(nextIndex + 1, keepFrom);
    }
    // The last chunk's span, or the true parse carried on to the end.
    for (;;) {
      while (!at->AtEnd(seek)) at->list.Advance(seek);
      if (seek.position >= end) break;
      layOut(seek);
      at = &carrier.From(seek.position, aloneSpan);
      from = seek = at->Begin();
    }
    layOut(seek);
    groups.Finish();
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  *payloadSize = sink.taken;
  if (kHeaderSize + sink.taken > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  if (progress) progress(size, size);
  return TOVRA_OK;
}

}  // namespace tovra::core
