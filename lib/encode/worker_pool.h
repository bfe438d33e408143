// Worker threads that run jobs in the order they are given: the parallel
// encoder's chunk parses (chunk_pool.h) and the optimal level's match
// searches (optimal_parse.cpp).
//
// Workers are started one at a time, each once its tools (a window and
// search tables, a finder) have been made for it on the calling thread,
// while they and a thread can be had; none may be, and then nothing is to
// be submitted. A job finds its worker's tools by the worker's number, and
// comes with all the memory it needs, so that a worker allocates nothing:
// it runs every job it takes, and the system's allocator keeps no memory
// of its own for it. Its stack is small (the work's memory is all on the
// heap), so that many workers leave the address space to the work, not to
// stacks of the system's default size. Invariant: a job submitted is run once, by one worker,
// or dropped before it begins; either way it is done.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tovra::detail {

class WorkerJob {
 public:
  virtual ~WorkerJob() = default;
  // The job, on worker `worker` (0 .. Workers() - 1). It throws nothing: a
  // failure of its own is its own to keep for the caller.
  virtual void Run(int worker) noexcept = 0;

 private:
  friend class WorkerPool;
  bool done_ = false;  // under the pool's lock
};

class WorkerPool {
 public:
  // Up to `threads` workers; equip(worker), called before the worker is
  // started, makes its tools and says whether it could.
  WorkerPool(int threads, const std::function<bool(int worker)>& equip);
  // Jobs not yet begun are not run; the workers are stopped and joined.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Workers() const noexcept { return static_cast<int>(threads_.size()); }
  // Queues the job, not done until it has run; Workers() must not be 0.
  void Submit(WorkerJob& job);
  // Until the job is done.
  void Wait(const WorkerJob& job);
  bool Done(const WorkerJob& job);
  // Jobs not yet begun are taken back, and count as done.
  void Drop();

 private:
  void Work(int worker);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<WorkerJob*> queue_;
  bool stopping_ = false;
  struct Thread;  // the system's thread of a worker
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace tovra::detail
