// Where the parallel encoder's chunk parses are made: jobs, one per chunk,
// parsed by workers (worker_pool.h), each with its window and search
// tables, and the calling thread's own parse (the carrier) where the true
// parse has left the chunks' parses behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "lib/core.h"
#include "lib/encode/chunk_encoder.h"
#include "lib/encode/window.h"
#include "lib/encode/worker_pool.h"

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
  // Room for `bytes` more of the input held at once (see
  // core::ParallelInput::reserve); true where the input needs none.
  bool Reserve(int64_t bytes) const { return !input_.reserve || input_.reserve(bytes); }

 private:
  // Written by the calling thread, read by the workers: a job sent after
  // it is written sees it through the pool's lock; one made before, with
  // either value, reads nothing where they differ.
  std::atomic<int32_t> size_;
  const core::ParallelInput& input_;
};

class ChunkParsers;

// One chunk's job: its parse, made by a worker from the chunk's start on
// into the next chunk by an overlap.
struct Job final : WorkerJob {
  PartParse parse;
  int32_t start = 0;  // the chunk's start
  int32_t stop = 0;   // the chunk's end
  int32_t to = 0;     // where its parse stops: the overlap's end
  TokenCursor mark;   // the first token at or past stop
  std::exception_ptr failure;

  void Run(int worker) noexcept override;

 private:
  friend class ChunkParsers;
  ChunkParsers* parsers_ = nullptr;
};

// The workers that parse chunks, each with its window and search tables,
// as many as can be had (none, it may be).
class ChunkParsers {
 public:
  ChunkParsers(int threads, const InputWindows& windows, int level, int32_t end);

  int Workers() const noexcept { return pool_.Workers(); }
  // Makes the job's room on the calling thread (std::bad_alloc when it
  // cannot be had, and the job is not queued) and queues it.
  void Submit(Job& job);
  // Jobs not yet begun are not begun (and count as done).
  void Drop() { pool_.Drop(); }
  bool Done(const Job& job) { return pool_.Done(job); }
  // Until the job is done; its failure, if any, is thrown.
  void Wait(Job& job);

 private:
  friend struct Job;
  void Parse(Job& job, int worker) noexcept;

  struct Tools {
    std::unique_ptr<Window> window;
    std::unique_ptr<ChunkEncoder> encoder;
  };
  const InputWindows& windows_;
  int level_;
  int32_t end_;
  std::vector<Tools> tools_;  // by worker
  WorkerPool pool_;           // last: its workers stop before their tools go
};

// The calling thread's own parse, where the true one has left the chunks'
// parses it could follow: a part at a time, carried on while it goes on
// where the last one ended. Its window, tables and the room of its longest
// part are
// made at once, before any worker's, so that the workers take only what
// memory it leaves.
class Carrier {
 public:
  Carrier(const InputWindows& windows, int level, int32_t end, int32_t longest);

  // A part of the true parse from `from` on, of about `length` positions
  // (at most the longest).
  PartParse& From(int32_t from, int32_t length);

 private:
  const InputWindows& windows_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<ChunkEncoder> encoder_;
  int32_t next_ = -1;  // where the last part ended
  PartParse parse_;
};

}  // namespace tovra::detail
