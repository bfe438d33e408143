#include "lib/encode/chunk_pool.h"

#include <algorithm>

#include "lib/encode/token_loop.h"

namespace tovra::detail {

Window InputWindows::Make(int32_t to) const {
  if (input_.data != nullptr) return Window(size_, input_.data);
  Window window(size_, input_.readAt);
  if (to < kWindowFront + size_) window.Limit(to + kHeldAfter + 64);
  return window;
}

void InputWindows::Restart(Window& window, int32_t to) const {
  window.Restart();
  if (input_.data == nullptr && to < kWindowFront + size_) window.Limit(to + kHeldAfter + 64);
}

Pool::Pool(int threads, const InputWindows& windows, int level, int32_t end)
    : windows_(windows), level_(level), end_(end) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Pool::Submit(Job* job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  wake_.notify_one();
}

void Pool::Drop() {
  std::lock_guard lock(mutex_);
  for (Job* job : queue_) job->done = true;
  queue_.clear();
}

bool Pool::Done(const Job& job) {
  std::lock_guard lock(mutex_);
  return job.done;
}

void Pool::Wait(Job& job) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return job.done; });
  if (job.failure) std::rethrow_exception(job.failure);
}

void Pool::Work() {
  // A worker's window and search tables serve each of its jobs in turn.
  std::unique_ptr<Window> window;
  std::unique_ptr<ChunkEncoder> encoder;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    Run(*job, window, encoder);
    {
      std::lock_guard lock(mutex_);
      job->done = true;
    }
    finished_.notify_all();
  }
}

void Pool::Run(Job& job, std::unique_ptr<Window>& window, std::unique_ptr<ChunkEncoder>& encoder) noexcept {
  try {
    Span& span = job.span;
    const int32_t to = job.to;
    span.Prepare(job.start, to);
    if (window) {
      windows_.Restart(*window, to);
      encoder->Restart();
    } else {
      window = std::make_unique<Window>(windows_.Make(to));
      encoder = ChunkEncoder::Make(level_, end_);
    }
    const Progress marker = span.Marker();
    const int32_t next = encoder->Encode(*window, marker, span.list, span.start, job.stop);
    job.mark = TokenCursor{span.list.tokens, span.list.size, next};
    span.end = next < to ? encoder->Encode(*window, marker, span.list, next, to) : next;
  } catch (...) {
    job.failure = std::current_exception();
  }
}

Span& Carrier::From(int32_t from, int32_t length) {
  if (!encoder_ || from != next_) {
    window_ = std::make_unique<Window>(windows_.Make(end_));
    encoder_ = ChunkEncoder::Make(level_, end_);
  }
  const int32_t to = static_cast<int32_t>(std::min<int64_t>(end_, int64_t{from} + length));
  span_.Prepare(from, to);
  span_.end = encoder_->Encode(*window_, span_.Marker(), span_.list, from, to);
  next_ = span_.end;
  return span_;
}

}  // namespace tovra::detail
