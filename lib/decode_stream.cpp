// Decoding a stream as it is read: the input through a buffer, the output
// through a buffer that keeps the last 4096 bytes decoded (the most a
// reference reaches back) in front of what is still to be handed over. A
// token at a time, so that memory stays bounded whatever the stream's size.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "lib/core.h"
#include "lib/format.h"

namespace tovra::core {
namespace {

constexpr size_t kInputBuffer = 64 << 10;
constexpr size_t kHistory = kWindowSize;
constexpr size_t kOutputBuffer = kHistory + (64 << 10);

struct CallbackFailed {};
struct SourceEnded {};

class Input {
 public:
  Input(tovra_read_fn read, void* context, int64_t size) : read_(read), context_(context), remaining_(size) {}

  bool AtEnd() const noexcept { return at_ == have_ && remaining_ == 0; }
  int64_t Left() const noexcept { return static_cast<int64_t>(have_ - at_) + remaining_; }
  // Offset in the stream of the next byte.
  int64_t Position() const noexcept { return position_; }

  // The next byte; only where one is Left.
  uint8_t Next() {
    if (at_ == have_) Refill();
    ++position_;
    return buffer_[at_++];
  }

 private:
  void Refill() {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, kInputBuffer));
    const ptrdiff_t got = read_(context_, buffer_, want);
    if (got < 0) throw CallbackFailed{};
    if (got == 0) throw SourceEnded{};
    have_ = std::min(static_cast<size_t>(got), want);
    at_ = 0;
    remaining_ -= static_cast<int64_t>(have_);
  }

  tovra_read_fn read_;
  void* context_;
  int64_t remaining_;  // bytes of the stream not yet read
  int64_t position_ = 0;
  size_t at_ = 0;
  size_t have_ = 0;
  uint8_t buffer_[kInputBuffer];
};

class Output {
 public:
  Output(tovra_write_fn write, void* context) : write_(write), context_(context) {}

  int64_t Written() const noexcept { return written_; }

  void Literal(uint8_t byte) {
    if (used_ == kOutputBuffer) HandOver();
    buffer_[used_++] = byte;
    ++written_;
  }

  // `length` bytes from `distance` back (1..4096); bytes before the data
  // read as zero, and a copy nearer than its length repeats itself.
  void Copy(int32_t distance, int32_t length) {
    if (used_ + static_cast<size_t>(length) > kOutputBuffer) HandOver();
    for (int32_t k = 0; k < length; ++k, ++used_, ++written_)
      buffer_[used_] = written_ < distance ? 0 : buffer_[used_ - static_cast<size_t>(distance)];
  }

  void Finish() { Hand(buffer_, used_); }

 private:
  // All but the history goes on, and the history moves to the front.
  void HandOver() {
    if (used_ <= kHistory) return;
    Hand(buffer_, used_ - kHistory);
    std::memmove(buffer_, buffer_ + used_ - kHistory, kHistory);
    used_ = kHistory;
  }
  void Hand(const uint8_t* bytes, size_t size) {
    if (size != 0 && write_(context_, bytes, size) != 0) throw CallbackFailed{};
  }

  tovra_write_fn write_;
  void* context_;
  int64_t written_ = 0;
  size_t used_ = 0;
  uint8_t buffer_[kOutputBuffer];
};

tovra_status DecodeTokens(Input& in, Output& out, int64_t streamSize, const Progress& progress) {
  const auto total = static_cast<int32_t>(streamSize);
  for (int k = 0; k < kHeaderSize && !in.AtEnd(); ++k) in.Next();  // not trusted
  while (!in.AtEnd()) {
    unsigned flags = 0;
    for (int step = 0; step < 8 && !in.AtEnd(); ++step, flags >>= 1) {
      if (progress && (in.Position() & (kProgressStep - 1)) == 0)
        progress(static_cast<int32_t>(in.Position()), total);
      if (step == 0) flags = in.Next();
      if (flags & 1u) {
        if (in.AtEnd()) return TOVRA_ERROR_TRUNCATED;
        out.Literal(in.Next());
      } else {
        if (in.Left() < 2) return TOVRA_ERROR_TRUNCATED;
        const uint32_t b1 = in.Next();
        const uint32_t b2 = in.Next();
        const uint32_t ring = b1 | (b2 >> 4) << 8;
        int32_t distance = static_cast<int32_t>(
            (static_cast<uint32_t>(out.Written()) - (ring + static_cast<uint32_t>(OffsetBias))) & 0xFFFu);
        if (distance == 0) distance = kWindowSize;  // a distance of 0 reaches back a whole ring
        out.Copy(distance, static_cast<int32_t>(b2 & 0x0F) + LengthBias);
      }
    }
  }
  out.Finish();
  if (progress) progress(total, total);
  return TOVRA_OK;
}

}  // namespace

tovra_status DecodeStream(tovra_read_fn read, void* readContext, int64_t streamSize, tovra_write_fn write,
                          void* writeContext, const Progress& progress, int64_t* decoded) {
  std::unique_ptr<Input> in;
  std::unique_ptr<Output> out;
  try {
    in = std::make_unique<Input>(read, readContext, streamSize);
    out = std::make_unique<Output>(write, writeContext);
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  try {
    const tovra_status status = DecodeTokens(*in, *out, streamSize, progress);
    *decoded = out->Written();
    return status;
  } catch (const SourceEnded&) {
    return TOVRA_ERROR_TRUNCATED;
  } catch (const CallbackFailed&) {
    return TOVRA_ERROR_IO;
  }
}

}  // namespace tovra::core
