// The worker pool that the parallel encoder and the optimal level share:
// each job run once, by a worker with tools, in the order given; workers
// only while their tools can be had; jobs dropped before they begin.
#include "lib/encode/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tovra::detail {
namespace {

struct Counted final : WorkerJob {
  std::atomic<int>* runs = nullptr;
  int worker = -1;
  void Run(int w) noexcept override {
    worker = w;
    ++*runs;
  }
};

TEST(WorkerPool, EveryJobRunsOnceOnAWorkerThatHasItsTools) {
  std::vector<int> tools(5, 0);
  WorkerPool pool(5, [&](int worker) {
    tools[static_cast<size_t>(worker)] = 1;
    return true;
  });
  ASSERT_EQ(pool.Workers(), 5);
  std::atomic<int> runs = 0;
  std::vector<Counted> jobs(200);
  for (Counted& job : jobs) {
    job.runs = &runs;
    pool.Submit(job);
  }
  for (Counted& job : jobs) {
    pool.Wait(job);
    EXPECT_TRUE(pool.Done(job));
    ASSERT_GE(job.worker, 0);
    ASSERT_LT(job.worker, 5);
    EXPECT_EQ(tools[static_cast<size_t>(job.worker)], 1);
  }
  EXPECT_EQ(runs.load(), 200);
  // A job submitted again runs again.
  pool.Submit(jobs[0]);
  pool.Wait(jobs[0]);
  EXPECT_EQ(runs.load(), 201);
}

TEST(WorkerPool, WorkersOnlyWhileTheirToolsCanBeHad) {
  int asked = 0;
  WorkerPool pool(8, [&](int worker) {
    ++asked;
    return worker < 3;
  });
  EXPECT_EQ(pool.Workers(), 3);
  EXPECT_EQ(asked, 4);  // none after the first that could not be equipped
  WorkerPool none(4, [](int) { return false; });
  EXPECT_EQ(none.Workers(), 0);
}

// One worker held inside a job: those queued behind it are dropped, done
// and never run.
struct Held final : WorkerJob {
  std::mutex* mutex;
  std::condition_variable* changed;
  bool* started;
  bool* release;
  void Run(int) noexcept override {
    std::unique_lock lock(*mutex);
    *started = true;
    changed->notify_all();
    changed->wait(lock, [&] { return *release; });
  }
};

TEST(WorkerPool, JobsDroppedBeforeTheyBeginAreDoneAndNotRun) {
  WorkerPool pool(1, [](int) { return true; });
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  Held held;
  held.mutex = &mutex;
  held.changed = &changed;
  held.started = &started;
  held.release = &release;
  pool.Submit(held);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  std::atomic<int> runs = 0;
  std::vector<Counted> queued(3);
  for (Counted& job : queued) {
    job.runs = &runs;
    pool.Submit(job);
  }
  pool.Drop();
  for (Counted& job : queued) EXPECT_TRUE(pool.Done(job));
  EXPECT_FALSE(pool.Done(held));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  pool.Wait(held);
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace tovra::detail
