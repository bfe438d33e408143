/*
 * Starts threads that take jobs from one queue, oldest first, and run them outside the lock. A
 * single mutex guards the queue, the stop flag and each job's done_; wake_ tells workers of a new
 * job or the stop, and finished_ tells waiters that a job is done. Submit queues a job, Work runs
 * and marks it, and Wait sleeps until that mark.
 */
#include "lib/encode/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

#if defined(_WIN32)
#include <thread>
#else
#include <pthread.h>
#endif

#include "lib/tuning.h"

namespace tovra::detail {

#if defined(_WIN32)
// Windows reserves a thread's stack in an address space that no limit holds.
struct WorkerPool::Thread {
  explicit Thread(std::function<void()> run) : thread(std::move(run)) {}
  void Join() { thread.join(); }
  std::thread thread;
};
#else
struct WorkerPool::Thread {
  explicit Thread(std::function<void()> body) : run(std::move(body)) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) throw std::bad_alloc();
    int failed = pthread_attr_setstacksize(&attributes, tuning::kWorkerStack);
    // The new thread gets this object's address, so a Thread must stay where it is; the pool holds
    // it by unique_ptr. Start reads only run, as id may not be written yet when it begins.
    if (failed == 0) failed = pthread_create(&id, &attributes, Start, this);
    pthread_attr_destroy(&attributes);
    if (failed != 0) throw std::system_error(failed, std::generic_category());
  }
  void Join() { pthread_join(id, nullptr); }
  static void* Start(void* thread) {
    static_cast<Thread*>(thread)->run();
    return nullptr;
  }
  std::function<void()> run;
  pthread_t id{};
};
#endif

WorkerPool::WorkerPool(int threads, const std::function<bool(int worker)>& equip) {
  threads_.reserve(static_cast<size_t>(std::max(0, threads)));  // a thread started is always kept
  // Worker numbers have no gaps: if equip(2) says no out of 4, workers 0 and 1 remain.
  for (int i = 0; i < threads && equip(i); ++i) {
    try {
      threads_.push_back(std::make_unique<Thread>([this, i] { Work(i); }));
    } catch (...) {
      break;  // no more threads can be had
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t->Join();
}

void WorkerPool::Submit(WorkerJob& job) {
  {
    std::lock_guard lock(mutex_);
    job.done_ = false;
    queue_.push_back(&job);
  }
  wake_.notify_one();
}

void WorkerPool::Wait(const WorkerJob& job) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return job.done_; });
}

bool WorkerPool::Done(const WorkerJob& job) {
  std::lock_guard lock(mutex_);
  return job.done_;
}

void WorkerPool::Drop() {
  {
    std::lock_guard lock(mutex_);
    // A job that a worker has taken is no longer queued, so Work alone marks it.
    for (WorkerJob* job : queue_) job->done_ = true;
    queue_.clear();
  }
  finished_.notify_all();
}

void WorkerPool::Work(int worker) {
  for (;;) {
    WorkerJob* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    job->Run(worker);
    {
      std::lock_guard lock(mutex_);
      // Once the lock is let go, a waiter may destroy the job, so nothing after this touches it.
      job->done_ = true;
    }
    finished_.notify_all();
  }
}

}  // namespace tovra::detail
