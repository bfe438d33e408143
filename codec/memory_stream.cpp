#include "codec/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {

namespace {

constexpr size_t kPage = 4096;  // the memory page

// A large buffer (a file's content, a result) is filled at once: backed by
// 2 MiB pages where the system allows it, it costs a few hundred faults
// per gigabyte instead of a quarter million. Only a hint; the system may
// ignore it.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLarge = 2 * kHugePage;

void AdviseLarge([[maybe_unused]] void* data, [[maybe_unused]] size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (size < kLarge) return;
  const uintptr_t page = kPage;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

// A new large buffer starts on a 2 MiB boundary, so that the large pages
// cover it from its first byte: a result that is only partly filled (the
// encoder's work buffer holds room for all literals) then mostly lies in
// one or two of them rather than in thousands of small ones.
//
// Any other new buffer of some size starts on a page boundary, so that a
// file read into it lies at the same place in its pages as in the file's.
// The kernel's copy into memory 1 to 31 bytes past that place crawls, as
// the C library's does.
constexpr size_t kPageAligned = size_t{64} << 10;

void* Allocate(void* data, size_t size) {
#if defined(__linux__)
  if (data == nullptr && size >= kPageAligned) {
#if defined(MADV_HUGEPAGE)
    const size_t align = size >= kLarge ? kHugePage : kPage;
#else
    const size_t align = kPage;
#endif
    return std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
  }
#endif
  return std::realloc(data, size);
}

}  // namespace

TMemoryStream::~TMemoryStream() { std::free(data_); }

int32_t TMemoryStream::Seek(int32_t offset, SeekOrigin origin) noexcept {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = position_;
  if (origin == SeekOrigin::End) base = size_;
  int64_t target = base + offset;
  if (target < std::numeric_limits<int32_t>::min()) target = std::numeric_limits<int32_t>::min();
  if (target > std::numeric_limits<int32_t>::max()) target = std::numeric_limits<int32_t>::max();
  position_ = static_cast<int32_t>(target);
  return position_;
}

void TMemoryStream::SetCapacity(int32_t capacity) {
  if (capacity < size_) capacity = size_;
  if (capacity == capacity_) return;
  if (capacity == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  void* grown = Allocate(data_, static_cast<size_t>(capacity));
  if (grown == nullptr) throw EStreamError();
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  AdviseLarge(data_, static_cast<size_t>(capacity));
}

void TMemoryStream::SetSize(int32_t size) {
  if (size < 0) size = 0;
  if (size > capacity_) SetCapacity(size);
  size_ = size;
  if (position_ > size_) position_ = size_;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) noexcept {
  if (position_ < 0 || count <= 0 || position_ >= size_) return 0;
  int32_t n = size_ - position_;
  if (n > count) n = count;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

void TMemoryStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (position_ < 0 || count <= 0) return 0;
  int64_t end = static_cast<int64_t>(position_) + count;
  if (end > std::numeric_limits<int32_t>::max()) throw EStreamError();
  if (end > capacity_) {
    // Grow by a quarter at least, so repeated small writes stay linear.
    int64_t grown = static_cast<int64_t>(capacity_) + capacity_ / 4 + 64;
    if (grown < end) grown = end;
    if (grown > std::numeric_limits<int32_t>::max()) grown = std::numeric_limits<int32_t>::max();
    SetCapacity(static_cast<int32_t>(grown));
  }
  // A stream with room for `end` bytes holds memory, which the analyser
  // does not see.
  // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = static_cast<int32_t>(end);
  if (position_ > size_) size_ = position_;
  return count;
}

void TMemoryStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

void TMemoryStream::ReserveWorkArea(int64_t bytes) {
  if (bytes <= capacity_) return;
  if (bytes < 0 || static_cast<uint64_t>(bytes) > SIZE_MAX / 2) throw EStreamError();
  void* grown = Allocate(data_, static_cast<size_t>(bytes));
  if (grown == nullptr) throw EStreamError();
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = static_cast<int32_t>(std::min<int64_t>(bytes, std::numeric_limits<int32_t>::max()));
  AdviseLarge(data_, static_cast<size_t>(bytes));
}

void TMemoryStream::LoadFromFile(const FileName& name) {
  ReadOnlyFile file(name);
  LoadFrom(file);
}

void TMemoryStream::LoadFrom(ReadOnlyFile& file) {
  const int64_t size = file.Size();
  if (size > std::numeric_limits<int32_t>::max()) throw EStreamError();
  if (FileBytes content = file.TakeContent()) {
    std::free(data_);
    data_ = content.release();
    capacity_ = size_ = static_cast<int32_t>(size);
    position_ = 0;
    return;
  }
  SetSize(static_cast<int32_t>(size));
  file.ReadExactly(data_, size_);
  position_ = 0;
}

void TMemoryStream::SaveToFile(const FileName& name) const { WriteWholeFile(name, data_, size_); }

}  // namespace tovra
