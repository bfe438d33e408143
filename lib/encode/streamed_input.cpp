#include "lib/encode/streamed_input.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tovra::detail {

void StreamedInput::ReadUpTo(int64_t end) {
  if (failure_) std::rethrow_exception(failure_);
  try {
    while (readEnd_ < std::min(end, size_) && !ended_) {
      const int64_t n = std::min(kBlock, size_ - readEnd_);
      // Not cleared, as the read fills it (new[] rather than
      // make_unique_for_overwrite, which some standard libraries lack).
      Block block{readEnd_, 0, std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(n)])};
      while (block.size < n) {
        const int64_t got = read_(block.bytes.get() + block.size, n - block.size);
        if (got <= 0) {
          if (!open_) throw Ended{};
          ended_ = true;
          break;
        }
        block.size += got;
      }
      readEnd_ += block.size;
      if (block.size > 0) blocks_.push_back(std::move(block));
    }
    if (ended_) size_ = readEnd_;
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

void StreamedInput::ReadAt(uint8_t* to, int64_t offset, int32_t count) {
  std::lock_guard lock(mutex_);
  ReadUpTo(offset + count);
  // Past an open input's end, the zero bytes that a window holds behind it.
  const int64_t held = std::clamp<int64_t>(readEnd_ - offset, 0, count);
  std::memset(to + held, 0, static_cast<size_t>(count - held));
  count = static_cast<int32_t>(held);
  if (count == 0) return;
  if (blocks_.empty() || offset < blocks_.front().offset) throw std::logic_error("input let go too early");
  // Every block is kBlock long but an open input's last.
  auto block = blocks_.begin() + (offset - blocks_.front().offset) / kBlock;
  while (count > 0) {
    const int64_t at = offset - block->offset;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, block->size - at));
    std::memcpy(to, block->bytes.get() + at, static_cast<size_t>(n));
    to += n;
    offset += n;
    count -= n;
    ++block;
  }
}

void StreamedInput::DoneBefore(int64_t offset) {
  std::lock_guard lock(mutex_);
  while (!blocks_.empty() && blocks_.front().offset + blocks_.front().size <= offset) blocks_.pop_front();
}

core::Reached StreamedInput::Reach(int64_t offset) {
  std::lock_guard lock(mutex_);
  ReadUpTo(offset);
  return core::Reached{readEnd_, ended_ || readEnd_ == size_};
}

}  // namespace tovra::detail
