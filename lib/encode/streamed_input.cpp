#include "lib/encode/streamed_input.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tovra::detail {

void StreamedInput::ReadUpTo(int64_t end) {
  while (readEnd_ < end) {
    const int64_t n = std::min(kPart, size_ - readEnd_);
    // Not cleared, as the read fills it (new[] rather than
    // make_unique_for_overwrite, which some standard libraries lack).
    Part part{readEnd_, n, std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(n)])};
    for (int64_t filled = 0; filled < n;) {
      const int64_t got = read_(part.bytes.get() + filled, n - filled);
      if (got <= 0) throw Ended{};
      filled += got;
    }
    readEnd_ += n;
    parts_.push_back(std::move(part));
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
  if (parts_.empty() || offset < parts_.front().offset) throw std::logic_error("input let go too early");
  auto part = parts_.begin() + (offset - parts_.front().offset) / kPart;
  while (count > 0) {
    const int64_t at = offset - part->offset;
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, part->size - at));
    std::memcpy(to, part->bytes.get() + at, static_cast<size_t>(n));
    to += n;
    offset += n;
    count -= n;
    ++part;
  }
}

void StreamedInput::DoneBefore(int64_t offset) {
  std::lock_guard lock(mutex_);
  while (!parts_.empty() && parts_.front().offset + parts_.front().size <= offset) parts_.pop_front();
}

}  // namespace tovra::detail
