#include "lib/encode/streamed_input.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace tovra::detail {

StreamedInput::~StreamedInput() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void StreamedInput::ReadAhead(int64_t ahead) noexcept {
  std::lock_guard lock(mutex_);
  if (reader_.joinable()) return;
  ahead_ = ahead;
  try {
    reader_ = std::thread([this] { ReadAheadWhileAsked(); });
  } catch (...) {
    // No thread: the readers read the source themselves.
  }
}

void StreamedInput::ReadBlock(std::unique_lock<std::mutex>& lock, bool asked) {
  const int64_t n = std::min(kPart, size_ - readEnd_);
  reading_ = true;
  // A part let go is used again: a fresh one would be faulted in page by
  // page.
  Part part{0, 0, nullptr};
  if (!spare_.empty()) {
    part.bytes = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  if (!part.bytes) part.bytes = AllocateHugeBuffer(static_cast<size_t>(kPart));
  if (!part.bytes && !asked) {
    // Read ahead only as far as memory allows: a part let go, or a reader
    // that asks, sets it going again.
    lock.lock();
    reading_ = false;
    starved_ = true;
    changed_.notify_all();
    return;
  }
  std::exception_ptr failure;
  bool ended = false;
  try {
    if (!part.bytes) throw std::bad_alloc();
    while (part.size < n) {
      const int64_t got = read_(part.bytes.get() + part.size, n - part.size);
      if (got <= 0) {
        if (!open_) throw Ended{};
        ended = true;
        break;
      }
      part.size += got;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  reading_ = false;
  part.offset = readEnd_;
  readEnd_ += part.size;
  if (part.size > 0) parts_.push_back(std::move(part));
  if (ended) {
    ended_ = true;
    size_ = readEnd_;
  }
  if (failure && !failure_) failure_ = failure;
  changed_.notify_all();
}

void StreamedInput::ReadAheadWhileAsked() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || AllRead() || readEnd_ < asked_ || (readEnd_ < asked_ + ahead_ && !starved_);
    });
    if (stopping_ || AllRead()) return;
    ReadBlock(lock, readEnd_ < asked_);
  }
}

void StreamedInput::ReadUpTo(std::unique_lock<std::mutex>& lock, int64_t end) {
  end = std::min(end, size_);
  if (reader_.joinable()) {
    if (end > asked_) {
      asked_ = end;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return readEnd_ >= std::min(end, size_) || AllRead(); });
  } else {
    // Read here, by one reader at a time (the others wait for its part).
    while (readEnd_ < std::min(end, size_) && !AllRead()) {
      if (reading_)
        changed_.wait(lock);
      else
        ReadBlock(lock);
    }
  }
  if (failure_) std::rethrow_exception(failure_);
}

void StreamedInput::ReadAt(uint8_t* to, int64_t offset, int32_t count) {
  // Where the bytes lie is found under the lock, and they are copied after
  // it, so that readers copy at once: the blocks they lie in stay, as no
  // one lets go of bytes still to be read.
  struct Piece {
    const uint8_t* from;
    int64_t size;
  };
  std::vector<Piece> pieces;
  int64_t held = 0;
  {
    std::unique_lock lock(mutex_);
    ReadUpTo(lock, offset + count);
    // Past an open input's end, the zero bytes that a window holds behind it.
    held = std::clamp<int64_t>(readEnd_ - offset, 0, count);
    if (held > 0) {
      if (parts_.empty() || offset < parts_.front().offset) throw std::logic_error("input let go too early");
      // Every part is kPart long but an open input's last.
      auto part = parts_.begin() + (offset - parts_.front().offset) / kPart;
      for (int64_t at = offset, left = held; left > 0; ++part) {
        const int64_t n = std::min(left, part->size - (at - part->offset));
        pieces.push_back({part->bytes.get() + (at - part->offset), n});
        at += n;
        left -= n;
      }
    }
  }
  for (const Piece& piece : pieces) {
    std::memcpy(to, piece.from, static_cast<size_t>(piece.size));
    to += piece.size;
  }
  std::memset(to, 0, static_cast<size_t>(count - held));
}

void StreamedInput::DoneBefore(int64_t offset) {
  std::lock_guard lock(mutex_);
  bool letGo = false;
  while (!parts_.empty() && parts_.front().offset + parts_.front().size <= offset) {
    if (spare_.size() < keep_) spare_.push_back(std::move(parts_.front().bytes));
    parts_.pop_front();
    letGo = true;
  }
  if (letGo && starved_) {
    starved_ = false;
    changed_.notify_all();
  }
}

bool StreamedInput::Reserve(int64_t bytes) noexcept {
  std::lock_guard lock(mutex_);
  const int64_t total = reserved_ + bytes;
  // Blocks enough for that much from any offset, and the one being read.
  const auto blocks = static_cast<size_t>((total + kPart - 1) / kPart + 1);
  while (spare_.size() + parts_.size() < blocks) {
    Buffer block = AllocateHugeBuffer(static_cast<size_t>(kPart));
    if (!block) return false;
    spare_.push_back(std::move(block));
  }
  reserved_ = total;
  keep_ = std::max(keep_, blocks);
  return true;
}

core::Reached StreamedInput::Reach(int64_t offset) {
  std::unique_lock lock(mutex_);
  ReadUpTo(lock, offset);
  return core::Reached{readEnd_, ended_ || readEnd_ == size_};
}

}  // namespace tovra::detail
