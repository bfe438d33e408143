#include "lib/encode/chunk_pool.h"

#include <algorithm>
#include <cstdlib>

#include "lib/encode/token_loop.h"

namespace tovra::detail {

Window InputWindows::Make(int32_t to) const {
  const int32_t size = Size();
  if (input_.data != nullptr) return Window(size, input_.data);
  Window window(size, input_.readAt);
  if (to < kWindowFront + size) window.Limit(to + kHeldAfter + 64);
  return window;
}

void InputWindows::Restart(Window& window, int32_t to) const {
  window.Restart();
  const int32_t size = Size();
  if (window.Size() != size) window.Shrink(size);
  if (input_.data == nullptr && to < kWindowFront + size) window.Limit(to + kHeldAfter + 64);
}

void InputWindows::DoneBefore(int32_t index) const {
  // A window holds from a page boundary a whole history before the first
  // token it parses.
  const int64_t offset = int64_t{index} - kWindowFront - kHeldBefore - kPageSize;
  if (offset > 0) input_.doneBefore(offset);
}

Pool::Pool(int threads, const InputWindows& windows, int level, int32_t end)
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

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int Pool::Workers() {
  std::lock_guard lock(mutex_);
  return workers_;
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
  finished_.wait(lock, [&] { return job.done || workers_ == 0; });
  if (!job.done) {
    // No worker is left to run it.
    std::erase(queue_, &job);
    lock.unlock();
    if (!encoder_) Equip(window_, encoder_);
    if (!encoder_ || !Run(job, *window_, *encoder_)) throw std::bad_alloc();
    lock.lock();
    job.done = true;
  }
  if (job.failure) std::rethrow_exception(job.failure);
}

void Pool::Equip(std::unique_ptr<Window>& window, std::unique_ptr<ChunkEncoder>& encoder) noexcept {
  try {
    window = std::make_unique<Window>(windows_.Make(end_));
    encoder = ChunkEncoder::Make(level_, end_);
  } catch (const std::bad_alloc&) {
    window.reset();
    encoder.reset();
  }
}

void Pool::Work() {
  // A worker's window and search tables serve each of its jobs in turn.
  std::unique_ptr<Window> window;
  std::unique_ptr<ChunkEncoder> encoder;
  Equip(window, encoder);
  if (void* room = std::malloc(kRoomLeft)) {
    std::free(room);
  } else {
    window.reset();
    encoder.reset();
  }
  {
    std::lock_guard lock(mutex_);
    ++answered_;
    if (encoder) ++workers_;
  }
  started_.notify_all();
  if (!encoder) return;
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    const bool ran = Run(*job, *window, *encoder);
    {
      std::lock_guard lock(mutex_);
      if (ran) {
        job->done = true;
      } else {
        // The job's memory could not be had: it goes back, and this worker
        // ends.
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

bool Pool::Run(Job& job, Window& window, ChunkEncoder& encoder) noexcept {
  try {
    Span& span = job.span;
    const int32_t to = job.to;
    span.Prepare(job.start, to);
    windows_.Restart(window, to);
    encoder.Restart();
    const Progress marker = span.Marker();
    const int32_t next = encoder.Encode(window, marker, span.list, span.start, job.stop);
    job.mark = TokenCursor{span.list.tokens, span.list.size, next};
    span.end = next < to ? encoder.Encode(window, marker, span.list, next, to) : next;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (...) {
    job.failure = std::current_exception();
  }
  return true;
}

Span& Carrier::From(int32_t from, int32_t length) {
  const int32_t end = kWindowFront + windows_.Size();
  if (!encoder_ || from != next_) {
    window_ = std::make_unique<Window>(windows_.Make(end));
    encoder_ = ChunkEncoder::Make(level_, end);
  } else if (window_->Size() != windows_.Size()) {
    window_->Shrink(windows_.Size());  // the end of an input of a size not known before
  }
  const int32_t to = static_cast<int32_t>(std::min<int64_t>(end, int64_t{from} + length));
  span_.Prepare(from, to);
  span_.end = encoder_->Encode(*window_, span_.Marker(), span_.list, from, to);
  next_ = span_.end;
  return span_;
}

}  // namespace tovra::detail
