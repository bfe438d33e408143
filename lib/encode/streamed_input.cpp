#include "lib/encode/streamed_input.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tovra::detail {

void StreamedInput::ReadUpTo(int64_t end) {
  while (readEnd_ < end) {
    const int64_t n = std::min(kBlock, size_ - readEnd_);
    // Not cleared, as the read fills it (new[] rather than
    // make_unique_for_overwrite, which some standard libraries lack).
    Block block{readEnd_, n, std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(n)])};
    for (int64_t filled = 0; filled < n;) {
      const int64_t got = read_(block.bytes.get() + filled, n - filled);
      if (got <= 0) throw Ended{};
      filled += got;
    }
    readEnd_ += n;
    blocks_.push_back(std::move(block));
  }
}

void StreamedInput::ReadAt(uint8_t* to, int64_t offset, int32_t count) {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  try {
    ReadUpTo(offset + count);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
  if (blocks_.empty() || offset < blocks_.front().offset) throw std::logic_error("input let go too early");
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

}  // namespace tovra::detail
