// An input read in order, once, through a callback, as the parallel
// encoder reads it: at any offset, from any thread. The bytes are read on
// as far as a reader asks, and kept until the encoder says that no parse
// will read below an offset (ParallelInput::doneBefore), so memory follows
// the chunks in flight, not the input.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tovra::detail {

class StreamedInput {
 public:
  // Reads up to `count` bytes into `to`: how many, 0 only at the end; it
  // throws on a failure.
  using Read = std::function<int64_t(uint8_t* to, int64_t count)>;
  // What ReadAt throws where the input ends before `size` bytes.
  struct Ended {};

  StreamedInput(Read read, int64_t size) : read_(std::move(read)), size_(size) {}

  // Input bytes [offset, offset + count), which must not lie below an
  // offset given to DoneBefore. A failure of the callback, or the input's
  // early end, is thrown to this reader and to every one after it.
  void ReadAt(uint8_t* to, int64_t offset, int32_t count);
  // No read will ask for bytes below `offset` again.
  void DoneBefore(int64_t offset);

 private:
  static constexpr int64_t kBlock = 1 << 20;
  struct Block {
    int64_t offset;
    int64_t size;
    std::unique_ptr<uint8_t[]> bytes;
  };
  // Reads blocks on until `end` is held (under the lock).
  void ReadUpTo(int64_t end);

  Read read_;
  int64_t size_;
  std::mutex mutex_;
  std::deque<Block> blocks_;  // in order, from the lowest offset kept
  int64_t readEnd_ = 0;       // bytes read from the source
  std::exception_ptr failure_;
};

}  // namespace tovra::detail
