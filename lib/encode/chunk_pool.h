// Where the parallel encoder's chunk parses are made: jobs, one per chunk,
// parsed by a pool of worker threads, and the calling thread's own parse
// (the carrier) where the true parse has left the chunks' parses behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/core.h"
#include "lib/encode/chunk_encoder.h"
#include "lib/encode/window.h"

namespace tovra::detail {

// What makes a window over the input for a parse that stops at `to`.
class InputWindows {
 public:
  InputWindows(int32_t size, const core::ParallelInput& input) : size_(size), input_(input) {}
  Window Make(int32_t to) const;
  // The same for a window made before.
  void Restart(Window& window, int32_t to) const;
  // The input's size: for one of a size not known before (input.reach),
  // the most it may be until Know tells it, which the windows made or
  // restarted from then on have.
  int32_t Size() const noexcept { return size_.load(std::memory_order_relaxed); }
  void Know(int32_t size) noexcept { size_.store(size, std::memory_order_relaxed); }
  // Whether the input's size is not known before it is read, and how far
  // it has been read (see core::ParallelInput::reach).
  bool SizeUnknown() const noexcept { return static_cast<bool>(input_.reach); }
  core::Reached Reach(int64_t offset) const { return input_.reach(offset); }
  // Whether the input wants to hear what is done with, and tells it: no
  // window will ask for indices below `index` again.
  bool TellsDone() const { return static_cast<bool>(input_.doneBefore); }
  void DoneBefore(int32_t index) const;

 private:
  // Written by the calling thread, read by the workers: a job sent after
  // it is written sees it through the pool's lock; one made before, with
  // either value, reads nothing where they differ.
  std::atomic<int32_t> size_;
  const core::ParallelInput& input_;
};

// One chunk's job: its span, parsed by a worker from the chunk's start on
// into the next chunk by an overlap.
struct Job {
  Span span;
  int32_t start = 0;  // the chunk's start
  int32_t stop = 0;   // the chunk's end
  int32_t to = 0;     // where its parse stops: the overlap's end
  TokenCursor mark;   // the first token at or past stop
  std::exception_ptr failure;
  bool done = false;
};

// Workers that parse chunks. They are started one at a time, each with its
// window and search tables, while a thread and its memory can be had
// (none, it may be); a worker whose memory for a job cannot be had gives
// the job back and ends, and once none is left the calling thread runs
// the jobs it waits for itself. The stream is the same either way.
class Pool {
 public:
  // What must be free once a worker has its memory, for it to work: room
  // for the calling thread and the chunks' tokens (under a limit on memory,
  // most of all).
  static constexpr size_t kRoomLeft = 64 << 20;

  Pool(int threads, const InputWindows& windows, int level, int32_t end);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Workers at work: the jobs worth having in flight follow them.
  int Workers();
  void Submit(Job* job);
  // Jobs not yet begun are not begun (and count as done).
  void Drop();
  bool Done(const Job& job);
  // Until the job is done (by the calling thread, when no worker is left);
  // its failure, if any, is thrown.
  void Wait(Job& job);

 private:
  // A window and search tables; none where their memory cannot be had.
  void Equip(std::unique_ptr<Window>& window, std::unique_ptr<ChunkEncoder>& encoder) noexcept;
  void Work();
  // False when the memory for the job cannot be had; any other failure is
  // the job's.
  bool Run(Job& job, Window& window, ChunkEncoder& encoder) noexcept;

  const InputWindows& windows_;
  int level_;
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
  std::unique_ptr<ChunkEncoder> encoder_;
};

// The calling thread's own parse, where the true one has left the spans
// it could follow: a span at a time, carried on while it goes on where the
// last one ended.
class Carrier {
 public:
  Carrier(const InputWindows& windows, int level) : windows_(windows), level_(level) {}

  // A span of the true parse from `from` on, of about `length` positions.
  Span& From(int32_t from, int32_t length);

 private:
  const InputWindows& windows_;
  int level_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<ChunkEncoder> encoder_;
  int32_t next_ = 0;
  Span span_;
};

}  // namespace tovra::detail
