// A stream made on several threads from data that the caller pushes as it
// comes: tovra_compress_stream on a thread of its own, with a source of
// unknown size that reads what the caller's pushes leave it (waiting for
// more while there is none), and a sink that holds the payload for them to
// hand out (waiting, while it holds more than a few MiB, for them to take
// it). A push copies its data and goes, while a few MiB wait to be read,
// so that the caller reads its next piece while the threads work. The
// progress calls are held too, and made by the pushes, on the caller's
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lib/held_bytes.h"
#include "lib/tovra.h"

namespace tovra::api {

class EncoderThread {
 public:
  // Starts it at `level` with `options` (threads as they are to be used,
  // progress), the data `first` taken before it, and the payload held
  // until the end where `holdAll`. std::system_error or std::bad_alloc
  // when the thread cannot be had.
  EncoderThread(int level, const tovra_options& options, const std::vector<uint8_t>& first, bool holdAll);
  // Stops an encoding under way, and waits for the thread.
  ~EncoderThread();
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;

  // Gives it the next bytes of the data, and hands out what it has made:
  // returns once it has taken them all, or dst is full, or it has failed
  // (its status).
  tovra_status Push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                    size_t* made);
  // The data's end: hands out what it has made. *done once the stream is
  // complete and all of it handed out (with holdAll, its header in front);
  // header and *streamSize are then the stream's.
  tovra_status Finish(uint8_t* dst, size_t capacity, size_t* made, bool* done, unsigned char* header,
                      size_t* streamSize);

 private:
  void Run(int level, tovra_options options);
  static ptrdiff_t Read(void* context, void* buffer, size_t size);
  static int Write(void* context, const void* data, size_t size);
  static void Report(void* context, int32_t position, int32_t total);
  // Hands out what may be, and makes the progress calls held (unlocking
  // `lock` while it does).
  void HandOut(std::unique_lock<std::mutex>& lock, uint8_t* dst, size_t capacity, size_t* made);

  // The most the sink holds before it waits for the pushes to take some,
  // and the most data that waits to be read.
  static constexpr size_t kHeldMost = 2 << 20;
  static constexpr size_t kWaitingMost = 4 << 20;

  const bool holdAll_;
  const tovra_progress_fn progress_;
  void* const progressContext_;

  std::mutex mutex_;
  std::condition_variable changed_;
  HeldBytes waiting_;      // data pushed and not yet read
  bool ended_ = false;     // the data has ended
  bool stopping_ = false;  // the encoding is given up
  HeldBytes held_;
  std::vector<std::pair<int32_t, int32_t>> calls_;  // progress calls held
  // Counts what the thread does that a push or a finish waits for.
  uint64_t changes_ = 0;
  bool done_ = false;
  bool headerPut_ = false;
  tovra_status status_ = TOVRA_OK;
  unsigned char header_[4] = {};
  size_t streamSize_ = 0;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace tovra::api
