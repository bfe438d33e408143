// What reading a file does alike on every system.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {
namespace {

// The largest content a stream holds; one byte more tells that a source
// goes past it.
constexpr int64_t kLargestContent = std::numeric_limits<int32_t>::max();

}  // namespace

void ReadOnlyFile::ReadToEnd() {
  int64_t capacity = 64 << 10;
  content_ = detail::AllocateBuffer(static_cast<size_t>(capacity));
  if (!content_) throw EStreamError();
  int64_t n = 0;
  for (;;) {
    if (n == capacity) {
      if (capacity > kLargestContent) throw EStreamError();  // past the largest stream
      capacity = std::min(2 * capacity, kLargestContent + 1);
      void* grown = std::realloc(content_.get(), static_cast<size_t>(capacity));
      if (grown == nullptr) throw EStreamError();
      (void)content_.release();
      content_.reset(static_cast<uint8_t*>(grown));
    }
    const int64_t got = ReadSome(content_.get() + n, capacity - n);
    if (got == 0) break;
    n += got;
  }
  size_ = n;
}

void ReadOnlyFile::ReadExactly(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (content_) {
    if (count > size_ - consumed_) throw EReadError();
    std::memcpy(p, content_.get() + consumed_, static_cast<size_t>(count));
    consumed_ += count;
    return;
  }
  while (count > 0) {
    const int64_t got = ReadSome(p, count);
    if (got == 0) throw EReadError();
    p += got;
    count -= got;
  }
}

void ReadOnlyFile::ReadAt(void* buffer, int64_t offset, int64_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  if (offset < 0 || count > size_ - offset) throw EReadError();
  if (content_) {
    std::memcpy(p, content_.get() + offset, static_cast<size_t>(count));
    return;
  }
  while (count > 0) {
    const int64_t got = ReadSomeAt(p, offset, count);
    if (got == 0) throw EReadError();
    p += got;
    offset += got;
    count -= got;
  }
}

FileBytes ReadOnlyFile::TakeContent() noexcept {
  if (consumed_ != 0) return nullptr;
  return std::move(content_);
}

// The whole save is the streamed one, given every byte at once.
void ReplaceFileContent(const FileName& name, const void* data, int64_t size, const FileIdentity& input) {
  FileSaver saver(name, input);
  saver.Write(data, size);
  saver.Commit();
}

}  // namespace tovra
