#include "lib/encode/window.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "lib/format.h"
#include "lib/tuning.h"

namespace tovra::detail {
namespace {

// Big enough that a slide, which moves the bytes still wanted to the
// front, moves little compared with what it then reads; small enough to
// stay in cache with the search's tables.
constexpr int32_t kBufferSize = tuning::kWindowBuffer;
constexpr int32_t kPage = kPageSize;
static_assert(kBufferSize >= 2 * Window::kMaxHold);

}  // namespace

// The C library's copy of many bytes crawls when the destination lies
// 1 to 31 bytes past the source modulo 4 KiB (4K aliasing on the machines
// of bench/RESULTS.md). A copy that close (up to 63 bytes, to be safe)
// goes by in 16-byte moves instead.
void CopyForward(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
  const uintptr_t skew = (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & (kPage - 1);
  if (n < kPage || skew == 0 || skew >= 64) {
    if (n != 0) std::memmove(dst, src, n);
    return;
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint8_t chunk[16];
    std::memcpy(chunk, src + i, 16);
    std::memcpy(dst + i, chunk, 16);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

Window::Window(int32_t size, Source source, SourceAt sourceAt, const uint8_t* data, int32_t bufferSize,
               BufferSlot* slot)
    : source_(std::move(source)),
      sourceAt_(std::move(sourceAt)),
      inPlace_(data),
      size_(size),
      total_(int64_t{kZeroPrefix} + size + kWindowBack),
      limit_(total_) {
  capacity_ = static_cast<int32_t>(std::min<int64_t>(total_, bufferSize));
  const size_t needed = static_cast<size_t>(capacity_) + kPage;
  if (slot != nullptr) {
    if (!slot->AtLeast(needed)) throw std::bad_alloc();
    buffer_ = std::move(slot->bytes);
    slot_ = slot;
  } else {
    buffer_ = AllocateBuffer(needed);
  }
  if (!buffer_) throw std::bad_alloc();
  // Input byte k (index kZeroPrefix + k) is read to an address that is k
  // modulo a page, as it lies in a file's pages: heldBegin_ stays a
  // multiple of kPage (see Slide), and index 0 sits one byte past a page
  // boundary: the kernel copies as the C library does (see CopyForward).
  const auto raw = reinterpret_cast<uintptr_t>(buffer_.get());
  front_ = buffer_.get() + ((kPage - kZeroPrefix - raw) & (kPage - 1));
  base_ = front_;
}

Window::Window(int32_t size, Source source)
    : Window(size, std::move(source), SourceAt(), nullptr, kBufferSize) {}

Window::Window(int32_t size, SourceAt source)
    : Window(size, Source(), std::move(source), nullptr, kBufferSize) {}

Window::Window(OpenSource source, int32_t most) : Window(most, Source(), SourceAt(), nullptr, kBufferSize) {
  openSource_ = std::move(source);
  sizeKnown_ = false;
}

Window::Window(OpenSource source, int32_t most, BufferSlot& slot)
    : Window(most, Source(), SourceAt(), nullptr, kBufferSize, &slot) {
  openSource_ = std::move(source);
  sizeKnown_ = false;
}

int32_t Window::Read(uint8_t* to, int64_t offset, int32_t count) {
  if (sourceAt_) {
    sourceAt_(to, offset, count);
    return count;
  }
  if (!openSource_) {
    source_(to, count);
    return count;
  }
  const int32_t got = openSource_(to, count);
  read_ += got;
  if (got < count || read_ == size_) {
    // The end, or as far as the window goes: it stops right after it.
    size_ = static_cast<int32_t>(read_);
    total_ = int64_t{kZeroPrefix} + size_ + kWindowBack;
    limit_ = std::min(limit_, total_);
    sizeKnown_ = true;
  }
  return got;
}

// In place, the buffer only ever keeps one hold asked for, at an end.
Window::Window(int32_t size, const uint8_t* data) : Window(size, Source(), SourceAt(), data, kMaxHold) {}

Window::Window(int32_t size, const uint8_t* data, BufferSlot& slot)
    : Window(size, Source(), SourceAt(), data, kMaxHold, &slot) {}

// Reading in place needs no order: each block is either the input's own
// bytes or a fresh copy of the bytes it covers, made from the input. Only
// the hold asked for is copied: the next one asked for lies in the input
// or is copied in turn, so filling the whole buffer would only cost time.
void Window::SlideInPlace(int32_t from, int32_t to) {
  if (to <= heldEnd_) return;  // asked past the window's end, all of it held
  const int32_t dataEnd = kZeroPrefix + size_;
  if (from >= kZeroPrefix && to <= dataEnd) {
    heldBegin_ = from;
    heldEnd_ = dataEnd;
    base_ = inPlace_ - kZeroPrefix;
    return;
  }
  uint8_t* buffer = front_;
  const int32_t start = std::max(from, 0);
  const int32_t fillEnd = to;
  // The zero bytes in front, the input's bytes, the zero bytes behind.
  const int32_t copyFrom = std::clamp(kZeroPrefix, start, fillEnd);
  const int32_t copyTo = std::clamp(dataEnd, copyFrom, fillEnd);
  std::memset(buffer, 0, static_cast<size_t>(copyFrom - start));
  if (copyTo > copyFrom)
    CopyForward(buffer + (copyFrom - start), inPlace_ + (copyFrom - kZeroPrefix),
                static_cast<size_t>(copyTo - copyFrom));
  std::memset(buffer + (copyTo - start), 0, static_cast<size_t>(fillEnd - copyTo));
  heldBegin_ = start;
  heldEnd_ = fillEnd;
  base_ = buffer - start;
}

void Window::Slide(int32_t from, int32_t to) {
  if (to > total_) to = static_cast<int32_t>(total_);
  if (inPlace_ != nullptr) {
    SlideInPlace(from, to);
    return;
  }
  uint8_t* buffer = front_;
  // Read where asked, a window over part of the input skips what lies
  // before (from a multiple of kPage, as below).
  if (sourceAt_ && from > heldEnd_) heldBegin_ = heldEnd_ = from & ~(kPage - 1);
  while (to > heldEnd_) {
    if (to - heldBegin_ > capacity_) {
      // What is still wanted goes to the front (nothing, while `from` lies
      // beyond what has been read), from a multiple of kPage on. That
      // moves up to kPage - 1 bytes more, which leaves room enough:
      // capacity_ is more than kMaxHold + kPage here.
      static_assert(kBufferSize > Window::kMaxHold + kPage);
      const int32_t start = std::clamp(from, heldBegin_, heldEnd_) & ~(kPage - 1);
      CopyForward(buffer, buffer + (start - heldBegin_), static_cast<size_t>(heldEnd_ - start));
      heldBegin_ = start;
    }
    // Then as much as fits, so that slides are rare.
    int32_t fillEnd = static_cast<int32_t>(
        std::min({total_, int64_t{heldBegin_} + capacity_, std::max<int64_t>(limit_, to)}));
    int32_t i = heldEnd_;
    if (i < kZeroPrefix) {
      const int32_t stop = std::min(fillEnd, kZeroPrefix);
      std::memset(buffer + (i - heldBegin_), 0, static_cast<size_t>(stop - i));
      i = stop;
    }
    if (const int32_t dataEnd = kZeroPrefix + size_; i < dataEnd && i < fillEnd) {
      const int32_t count = std::min(fillEnd, dataEnd) - i;
      const int32_t got = Read(buffer + (i - heldBegin_), i - kZeroPrefix, count);
      i += got;
      // An open source that ended: the zero bytes behind it, and no more.
      if (got < count) {
        fillEnd = static_cast<int32_t>(std::min<int64_t>(fillEnd, total_));
        to = std::min(to, fillEnd);
      }
    }
    if (i < fillEnd) std::memset(buffer + (i - heldBegin_), 0, static_cast<size_t>(fillEnd - i));
    heldEnd_ = fillEnd;
  }
  base_ = buffer - heldBegin_;
}

}  // namespace tovra::detail
