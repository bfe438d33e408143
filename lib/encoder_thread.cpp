/*
 * Runs tovra_compress_stream on its own thread and joins it to the caller by two byte queues: Push
 * fills waiting_, which Read empties, and Write fills held_, which HandOut empties into dst. One
 * mutex guards the queues and flags, and one condition variable serves both sides, hence
 * notify_all. Finish follows the last Push and is called again until it sets *done or fails.
 */
#include "lib/encoder_thread.h"

#include <algorithm>
#include <cstring>

namespace tovra::api {

EncoderThread::EncoderThread(int level, const tovra_options& options, const std::vector<uint8_t>& first,
                             bool holdAll)
    : holdAll_(holdAll), progress_(options.progress), progressContext_(options.progress_context) {
  waiting_.Append(first.data(), first.size());
  tovra_options own = options;
  own.progress = progress_ != nullptr ? Report : nullptr;
  own.progress_context = this;
  own.in_order = 0;  // the payload as it is made: a whole stream is held here instead
  thread_ = std::thread([this, level, own] { Run(level, own); });
}

EncoderThread::~EncoderThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void EncoderThread::Run(int level, tovra_options options) {
  unsigned char header[4] = {};
  size_t size = 0;
  const tovra_status status =
      tovra_compress_stream(Read, this, TOVRA_SIZE_UNKNOWN, Write, this, level, &options, header, &size);
  {
    // The results are set together with done_, so whoever sees done_ under the lock sees the
    // status, header and size too.
    std::lock_guard lock(mutex_);
    done_ = true;
    ++changes_;
    status_ = status;
    std::memcpy(header_, header, sizeof header_);
    streamSize_ = size;
  }
  changed_.notify_all();
}

ptrdiff_t EncoderThread::Read(void* context, void* buffer, size_t size) {
  auto& self = *static_cast<EncoderThread*>(context);
  std::unique_lock lock(self.mutex_);
  self.changed_.wait(lock, [&] { return self.waiting_.Size() > 0 || self.ended_ || self.stopping_; });
  if (self.stopping_) return -1;
  // Nothing waits here only once ended_ is set; n is then 0, the end of the data.
  const size_t n = self.waiting_.Take(static_cast<uint8_t*>(buffer), size);
  ++self.changes_;  // room for the pushes
  lock.unlock();
  self.changed_.notify_all();
  return static_cast<ptrdiff_t>(n);
}

int EncoderThread::Write(void* context, const void* data, size_t size) {
  auto& self = *static_cast<EncoderThread*>(context);
  std::unique_lock lock(self.mutex_);
  if (self.stopping_) return 1;
  self.held_.Append(static_cast<const uint8_t*>(data), size);
  ++self.changes_;
  self.changed_.notify_all();
  // The bytes are appended before this wait, so held_ can pass kHeldMost by one write: 1.5 MiB
  // held and 1 MiB written make 2.5 MiB, and the wait lasts until at most 2 MiB is left. With
  // holdAll_, HandOut takes nothing before done_, so a wait here would not end.
  if (!self.holdAll_)
    self.changed_.wait(lock, [&] { return self.held_.Size() <= kHeldMost || self.stopping_; });
  return self.stopping_ ? 1 : 0;
}

void EncoderThread::Report(void* context, int32_t position, int32_t total) {
  auto& self = *static_cast<EncoderThread*>(context);
  {
    std::lock_guard lock(self.mutex_);
    self.calls_.emplace_back(position, total);
    ++self.changes_;
  }
  self.changed_.notify_all();
}

// Adds to *made, which the caller must have set, to no more than capacity.
void EncoderThread::HandOut(std::unique_lock<std::mutex>& lock, uint8_t* dst, size_t capacity, size_t* made) {
  // The progress calls first, with the lock let go: what changes meanwhile
  // is seen by what follows.
  if (!calls_.empty()) {
    std::vector<std::pair<int32_t, int32_t>> calls;
    calls.swap(calls_);
    lock.unlock();
    for (const auto& [position, total] : calls) progress_(progressContext_, position, total);
    lock.lock();
  }
  if (holdAll_ && !done_) return;
  if (holdAll_ && status_ == TOVRA_OK && !headerPut_) {
    held_.Prepend(header_, sizeof header_);
    headerPut_ = true;
  }
  const size_t before = held_.Size();
  *made += held_.Take(dst + *made, capacity - *made);
  if (held_.Size() != before) changed_.notify_all();  // room for the sink
}

tovra_status EncoderThread::Push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                                 size_t* made) {
  std::unique_lock lock(mutex_);
  *used = 0;
  for (;;) {
    // Read before HandOut, which may let the lock go: a change made meanwhile differs from seen,
    // so the wait below returns at once instead of missing it.
    const uint64_t seen = changes_;
    HandOut(lock, dst, capacity, made);
    if (done_ || (*made == capacity && held_.Size() > 0 && !holdAll_)) break;
    // The inner min keeps the subtraction from wrapping when waiting_ is above the limit, as a
    // long `first` can make it. With 3 MiB waiting and 2 MiB to give, n is 1 MiB; the rest follows
    // once Read has made room.
    const size_t n = std::min(size - *used, kWaitingMost - std::min(kWaitingMost, waiting_.Size()));
    if (n > 0) {
      waiting_.Append(src + *used, n);
      *used += n;
      changed_.notify_all();
    }
    if (*used == size) break;
    changed_.wait(lock, [&] { return changes_ != seen; });
  }
  HandOut(lock, dst, capacity, made);
  return done_ ? status_ : TOVRA_OK;
}

tovra_status EncoderThread::Finish(uint8_t* dst, size_t capacity, size_t* made, bool* done,
                                   unsigned char* header, size_t* streamSize) {
  std::unique_lock lock(mutex_);
  ended_ = true;
  changed_.notify_all();
  for (;;) {
    const uint64_t seen = changes_;
    HandOut(lock, dst, capacity, made);
    // calls_ is checked too, since progress may have been queued while HandOut had let the lock
    // go.
    if (done_ && (status_ != TOVRA_OK || (held_.Size() == 0 && calls_.empty()))) break;
    if (*made == capacity && held_.Size() > 0) break;  // dst is full: the caller calls again
    changed_.wait(lock, [&] { return changes_ != seen; });
  }
  *done = done_ && status_ == TOVRA_OK && held_.Size() == 0;
  if (*done) {
    std::memcpy(header, header_, sizeof header_);
    *streamSize = streamSize_;
  }
  return done_ ? status_ : TOVRA_OK;
}

}  // namespace tovra::api
