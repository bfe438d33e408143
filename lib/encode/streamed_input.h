// An input read in order, once, through a callback, as the parallel
// encoder reads it: at any offset, from any thread. The bytes are read on
// as far as a reader asks, and kept until the encoder says that no parse
// will read below an offset (ParallelInput::doneBefore), so memory follows
// the chunks in flight, not the input. An input of a size not known
// before it is read (open) is read to its end, which is found as it is
// read.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/core.h"

namespace tovra::detail {

class StreamedInput {
 public:
  // Reads up to `count` bytes into `to`: how many, 0 only at the end; it
  // throws on a failure.
  using Read = std::function<int64_t(uint8_t* to, int64_t count)>;
  // What ReadAt throws where an input of known size ends before `size` bytes.
  struct Ended {};

  // An input of `size` bytes, or, open, of at most `size` bytes: one that
  // ends sooner is read as zero bytes past its end.
  StreamedInput(Read read, int64_t size, bool open = false)
      : read_(std::move(read)), size_(size), open_(open) {}

  // Input bytes [offset, offset + count), which must not lie below an
  // offset given to DoneBefore. A failure of the callback, or the input's
  // early end, is thrown to this reader and to every one after it.
  void ReadAt(uint8_t* to, int64_t offset, int32_t count);
  // No read will ask for bytes below `offset` again.
  void DoneBefore(int64_t offset);
  // Reads on until `offset` bytes are read or the input ends (see
  // ParallelInput::reach).
  core::Reached Reach(int64_t offset);

 private:
  static constexpr int64_t kBlock = 1 << 20;
  struct Block {
    int64_t offset;
    int64_t size;
    std::unique_ptr<uint8_t[]> bytes;
  };
  // Reads blocks on until `end` is held or an open input ends (under the
  // lock); its failure is kept for every reader after.
  void ReadUpTo(int64_t end);

  Read read_;
  int64_t size_;  // of an open input, the most it may be until it has ended
  bool open_;
  bool ended_ = false;  // an open input's end has been read
  std::mutex mutex_;
  std::deque<Block> blocks_;  // in order, from the lowest offset kept
  int64_t readEnd_ = 0;       // bytes read from the source
  std::exception_ptr failure_;
};

}  // namespace tovra::detail
