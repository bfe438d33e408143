// An input read in order, once, through a callback, as the parallel
// encoder reads it: at any offset, from any thread. The bytes are read on
// as far as a reader asks, and kept until the encoder says that no parse
// will read below an offset (ParallelInput::doneBefore), so memory follows
// the chunks in flight, not the input. An input of a size not known
// before it is read (open) is read to its end, which is found as it is
// read. A thread of its own may read ahead of the readers, so that reading
// the source (a pipe, say) goes on while they work.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/buffer.h"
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
  // Stops the thread reading ahead, if any.
  ~StreamedInput();
  StreamedInput(const StreamedInput&) = delete;
  StreamedInput& operator=(const StreamedInput&) = delete;

  // From now on the source is read by a thread of its own, up to `ahead`
  // bytes past the farthest any reader has asked for (where no thread can
  // be had, the readers read it themselves, as before).
  void ReadAhead(int64_t ahead) noexcept;

  // Input bytes [offset, offset + count), which must not lie below an
  // offset given to DoneBefore. A failure of the callback, or the input's
  // early end, is thrown to this reader and to every one after it.
  void ReadAt(uint8_t* to, int64_t offset, int32_t count);
  // No read will ask for bytes below `offset` again.
  void DoneBefore(int64_t offset);
  // Room for `bytes` more of the input held at once, had now (see
  // core::ParallelInput::reserve): false where it cannot be.
  bool Reserve(int64_t bytes) noexcept;
  // Reads on until `offset` bytes are read or the input ends (see
  // ParallelInput::reach).
  core::Reached Reach(int64_t offset);

 private:
  // A part of the source is a huge page (see AllocateHugeBuffer): most of
  // the time a read of it would otherwise take goes into faulting its 4 KiB
  // pages in.
  static constexpr int64_t kPart = static_cast<int64_t>(kHugePage);
  // Blocks let go that are kept to be read into again.
  static constexpr size_t kSpareBlocks = 4;
  struct Part {
    int64_t offset;
    int64_t size;
    Buffer bytes;
  };
  // Reads parts on until `end` is held or an open input ends (under the
  // lock), or has the thread reading ahead do it; its failure is kept for
  // every reader after.
  void ReadUpTo(std::unique_lock<std::mutex>& lock, int64_t end);
  // Reads the next part, with the lock let go while it does. A part that
  // no reader has asked for yet (`asked` false) waits where no memory can
  // be had for it, rather than fail.
  void ReadBlock(std::unique_lock<std::mutex>& lock, bool asked = true);
  void ReadAheadWhileAsked();
  bool AllRead() const noexcept { return ended_ || readEnd_ == size_ || failure_; }

  Read read_;
  int64_t size_;  // of an open input, the most it may be until it has ended
  bool open_;
  bool ended_ = false;  // an open input's end has been read
  std::mutex mutex_;
  std::deque<Part> parts_;  // in order, from the lowest offset kept
  std::vector<Buffer> spare_;
  size_t keep_ = kSpareBlocks;  // spare blocks kept at most: those reserved
  int64_t reserved_ = 0;
  bool starved_ = false;  // reading ahead waits for memory
  int64_t readEnd_ = 0;   // bytes read from the source
  std::exception_ptr failure_;
  // The thread reading ahead, while it runs: how far readers have asked,
  // how far past that it reads, and whether a part is being read.
  std::thread reader_;
  std::condition_variable changed_;
  int64_t asked_ = 0;
  int64_t ahead_ = 0;
  bool reading_ = false;
  bool stopping_ = false;
};

}  // namespace tovra::detail
