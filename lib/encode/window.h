// The encoder's window: 4095 zero bytes, the input, 64 zero bytes, indexed
// from 0 (the first zero byte) to 4095 + n + 64. The zero bytes in front
// are what a reference reaching before the data stands for; those behind
// let a search read 24 bytes from any position.
//
// Only a stretch of it is held at a time, in a buffer that slides along the
// input as the encoder asks for more, so memory does not grow with the
// input and the bytes are read into memory that stays in cache. An input
// already in memory is read in place instead, but for the stretches at its
// two ends, which are copied out with their zero bytes. Positions
// stay window indices throughout: Base() points to where index 0 would be,
// so that Base() + i is index i for every index held (the pointer itself
// may lie before the buffer; only indices held are read through it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "lib/buffer.h"
#include "lib/format.h"

namespace tovra::detail {

// Copies n bytes from src to dst, first to last, as memmove does where dst
// does not lie after src; they may overlap only so.
void CopyForward(uint8_t* dst, const uint8_t* src, size_t n) noexcept;

class Window {
 public:
  // Reads exactly `count` further input bytes into `to`, or throws.
  using Source = std::function<void(uint8_t* to, int32_t count)>;
  // Reads exactly `count` input bytes from input offset `offset` on, or
  // throws.
  using SourceAt = std::function<void(uint8_t* to, int64_t offset, int32_t count)>;
  // Reads up to `count` further input bytes into `to`: how many, fewer
  // only where the input ends; or throws.
  using OpenSource = std::function<int32_t(uint8_t* to, int32_t count)>;

  // The span that the encoder asks to hold at once is at most this long.
  static constexpr int32_t kMaxHold = 64 << 10;

  // A window over `size` input bytes read from `source` in order.
  // std::bad_alloc when the buffer cannot be had.
  Window(int32_t size, Source source);
  // A window over `size` input bytes that stay in memory at `data` while
  // the window lives: a stretch that lies wholly inside the input is read
  // in place, and only the stretches at either end, with their zero
  // bytes, are copied into the buffer. Only for readers that read nothing
  // outside what they ask to hold.
  Window(int32_t size, const uint8_t* data);
  // The same, with the buffer borrowed from `slot` (grown if it must be)
  // and given back when the window is done with it.
  Window(int32_t size, const uint8_t* data, BufferSlot& slot);
  // A window over `size` input bytes read from `source` where they are
  // asked for: the first span held may start anywhere, and no index at or
  // past Limit's is read.
  Window(int32_t size, SourceAt source);
  // A window over the input read from `source` in order to its end, of at
  // most `most` bytes: until the end has been read, Size() is `most`.
  Window(OpenSource source, int32_t most);
  // The same, with the buffer borrowed from `slot` (grown if it must be)
  // and given back when the window is done with it.
  Window(OpenSource source, int32_t most, BufferSlot& slot);

  // Indices from `end` on are never read (a window over part of the
  // input); spans asked for must end before it.
  void Limit(int32_t end) noexcept { limit_ = end; }

  int32_t Size() const noexcept { return size_; }
  // Whether Size() is the input's size: false only while an open source
  // has not been read to its end.
  bool SizeKnown() const noexcept { return sizeKnown_; }
  // The input's size where it is known, else the bytes read so far: what a
  // report of progress counts against.
  int32_t Known() const noexcept { return sizeKnown_ ? size_ : static_cast<int32_t>(read_); }

  // Makes indices [from, to) readable through Base() (as far as the window
  // goes); to - from at most kMaxHold, and `from` never smaller than in an
  // earlier call. Base() may change: it is only good until the next call.
  void Hold(int32_t from, int32_t to) {
    if (to > heldEnd_) Slide(from, to);
  }
  const uint8_t* Base() const noexcept { return base_; }

  // As new, over the same input, with its buffer kept: for a parse of
  // another part.
  void Restart() noexcept {
    heldBegin_ = heldEnd_ = 0;
    base_ = front_;
    limit_ = total_;
  }

  // The input's size, learned after the window was made over the most it
  // could be (a source of a size not known before): no larger than before,
  // with nothing held past it but zero bytes (as such a source reads past
  // its end).
  void Shrink(int32_t size) noexcept {
    size_ = size;
    total_ = int64_t{kWindowFront} + size + kWindowBack;
    limit_ = std::min(limit_, total_);
    heldEnd_ = static_cast<int32_t>(std::min<int64_t>(heldEnd_, total_));
  }

  // Gives the buffer back early, once the encoder is done with it.
  void Release() noexcept {
    if (slot_ != nullptr) {
      slot_->bytes = std::move(buffer_);
      slot_ = nullptr;
    }
    buffer_.reset();
    front_ = nullptr;
  }

 private:
  Window(int32_t size, Source source, SourceAt sourceAt, const uint8_t* data, int32_t bufferSize,
         BufferSlot* slot = nullptr);
  // Reads input bytes [offset, offset + count) into `to`; for an open
  // source, fewer where the input ends, which then sets the size.
  int32_t Read(uint8_t* to, int64_t offset, int32_t count);
  void Slide(int32_t from, int32_t to);
  void SlideInPlace(int32_t from, int32_t to);

  Source source_;
  SourceAt sourceAt_;
  OpenSource openSource_;
  bool sizeKnown_ = true;
  int64_t read_ = 0;                  // input bytes read, for an open source
  const uint8_t* inPlace_ = nullptr;  // the input, when it is read in place
  Buffer buffer_;
  BufferSlot* slot_ = nullptr;  // where a borrowed buffer goes back to
  uint8_t* front_ = nullptr;    // where the held bytes start, within buffer_
  int32_t capacity_;
  int32_t size_;
  int64_t total_;          // indices in the window
  int64_t limit_;          // indices from here on are not read
  int32_t heldBegin_ = 0;  // the index at front_[0]
  int32_t heldEnd_ = 0;    // indices [heldBegin_, heldEnd_) are in the buffer
  const uint8_t* base_ = nullptr;
};

}  // namespace tovra::detail
