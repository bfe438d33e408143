// Bytes made and not yet handed out: appended at the back, taken from the
// front, in parts of up to a MiB, so that holding a whole stream moves
// none of it again. A part that is taken whole is kept for what follows
// while it is the only one, so that bytes that come and go a block at a
// time use one buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace tovra::api {

class HeldBytes {
 public:
  size_t Size() const noexcept { return size_; }

  void Append(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      if (parts_.empty() || parts_.back().size() == kPart) parts_.emplace_back();
      std::vector<uint8_t>& part = parts_.back();
      const size_t n = std::min(size, kPart - part.size());
      part.insert(part.end(), bytes, bytes + n);
      bytes += n;
      size -= n;
      size_ += n;
    }
  }
  // In front of what is held (a header before its payload).
  void Prepend(const uint8_t* bytes, size_t size) {
    if (!parts_.empty() && frontAt_ > 0) {
      parts_.front().erase(parts_.front().begin(), parts_.front().begin() + static_cast<long>(frontAt_));
      frontAt_ = 0;
    }
    parts_.emplace_front(bytes, bytes + size);
    size_ += size;
  }
  // Up to `room` bytes into `to`: how many.
  size_t Take(uint8_t* to, size_t room) {
    size_t taken = 0;
    while (taken < room && size_ > 0) {
      std::vector<uint8_t>& part = parts_.front();
      const size_t n = std::min(room - taken, part.size() - frontAt_);
      std::memcpy(to + taken, part.data() + frontAt_, n);
      taken += n;
      frontAt_ += n;
      size_ -= n;
      if (frontAt_ == part.size()) {
        frontAt_ = 0;
        if (parts_.size() == 1)
          part.clear();
        else
          parts_.pop_front();
      }
    }
    return taken;
  }
  // Empty, its first part's room kept.
  void Clear() noexcept {
    if (parts_.size() > 1) parts_.erase(parts_.begin() + 1, parts_.end());
    if (!parts_.empty()) parts_.front().clear();
    frontAt_ = size_ = 0;
  }

 private:
  static constexpr size_t kPart = 1 << 20;
  std::deque<std::vector<uint8_t>> parts_;
  size_t frontAt_ = 0;  // of the front part, bytes taken
  size_t size_ = 0;
};

}  // namespace tovra::api
