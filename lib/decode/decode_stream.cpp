// Decoding a stream as it is read: the input through one buffer, the
// output through another that keeps the last 4096 bytes decoded (the most a
// reference reaches back) in front of what is still to be handed over, so
// memory stays bounded whatever the stream's size. Whole groups are
// decoded as in memory (decode_groups.h) while a group's bytes and its
// room are there; the buffers are refilled and handed over between them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "lib/core.h"
#include "lib/decode/decode_groups.h"
#include "lib/format.h"

namespace tovra::core {
namespace {

using namespace groups;

constexpr int64_t kInputBuffer = 1 << 20;
constexpr int64_t kOutputBuffer = 2 << 20;
// The output buffer starts with a ring of zero bytes, the data before the
// start, so that an index in it keeps the data's offset modulo 4096, and
// moves by multiples of 4096.
constexpr int64_t kHistory = kWindowSize;

struct CallbackFailed {};
struct SourceEnded {};

class Streams {
 public:
  Streams(tovra_read_fn read, void* readContext, int64_t streamSize, tovra_write_fn write, void* writeContext)
      : read_(read), readContext_(readContext), write_(write), writeContext_(writeContext),
        remaining_(streamSize), in_(new uint8_t[kInputBuffer + 64]), out_(new uint8_t[kOutputBuffer + kDecodeSlack]) {
    std::memset(out_.get(), 0, kHistory);
  }

  // Input: payload bytes [begin_, end_) of the stream are at in_[0..).
  const uint8_t* InputAt(int64_t i) const { return in_.get() + (i - begin_); }
  int64_t InputEnd() const noexcept { return end_; }
  bool AllRead() const noexcept { return remaining_ == 0; }
  // Keeps what is left from payload byte i on and reads as much more as fits.
  void Refill(int64_t i) {
    const int64_t keep = end_ - i;
    std::memmove(in_.get(), in_.get() + (i - begin_), static_cast<size_t>(keep));
    begin_ = i;
    int64_t have = keep;
    while (have < kInputBuffer && remaining_ > 0) {
      const size_t want = static_cast<size_t>(std::min(remaining_, kInputBuffer - have));
      const ptrdiff_t got = read_(readContext_, in_.get() + have, want);
      if (got < 0) throw CallbackFailed{};
      if (got == 0) throw SourceEnded{};
      const auto n = std::min(static_cast<int64_t>(got), static_cast<int64_t>(want));
      have += n;
      remaining_ -= n;
    }
    end_ = begin_ + have;
  }
  // Skips the header (not trusted) as the stream's first bytes.
  void SkipHeader() {
    Refill(0);
    const int64_t skip = std::min<int64_t>(kHeaderSize, end_);
    begin_ = -skip;  // payload offsets count from after the header
    end_ -= skip;
  }

  uint8_t* Out() { return out_.get(); }
  static constexpr int64_t kOutStart = kHistory;
  static constexpr int64_t kOutCapacity = kOutputBuffer;
  // Hands over what is decoded before `written`, and moves the last
  // history to the front by a multiple of 4096; returns the new index.
  int64_t HandOver(int64_t written) {
    Hand(out_.get() + handed_, written - handed_);
    const int64_t shift = (written - kHistory) & ~(kHistory - 1);
    std::memmove(out_.get(), out_.get() + shift, static_cast<size_t>(written - shift));
    handed_ = written - shift;
    moved_ += shift;
    return handed_;
  }
  void Finish(int64_t written) { Hand(out_.get() + handed_, written - handed_); }
  int64_t Decoded(int64_t written) const noexcept { return moved_ + written - kHistory; }

 private:
  void Hand(const uint8_t* bytes, int64_t size) {
    if (size > 0 && write_(writeContext_, bytes, static_cast<size_t>(size)) != 0) throw CallbackFailed{};
  }

  tovra_read_fn read_;
  void* readContext_;
  tovra_write_fn write_;
  void* writeContext_;
  int64_t remaining_;  // bytes of the stream not yet read
  int64_t begin_ = 0;  // payload offset of in_[0] (the header's, at first)
  int64_t end_ = 0;
  std::unique_ptr<uint8_t[]> in_;
  std::unique_ptr<uint8_t[]> out_;
  int64_t handed_ = kHistory;  // out_ before this is handed over, or history
  int64_t moved_ = 0;          // bytes moved out of the front
};

tovra_status DecodeAll(Streams& s, int64_t streamSize, const Progress& progress, int64_t* decoded) {
  const auto total = static_cast<int32_t>(streamSize);
  const int64_t payloadSize = streamSize > kHeaderSize ? streamSize - kHeaderSize : 0;
  s.SkipHeader();
  uint8_t* out = s.Out();
  int64_t written = Streams::kOutStart;
  int64_t i = 0;
  Run run;
  tovra_status status = TOVRA_OK;
  constexpr int64_t kWholeGroup = 1 + 8 * 2 + 8;
  constexpr int64_t kGroupRoom = 8 * kMaxMatch + kDecodeSlack;
  const int64_t lastRoomAt = Streams::kOutCapacity - kGroupRoom;
  while (i < payloadSize && status == TOVRA_OK) {
    if (s.InputEnd() - i < kWholeGroup && !s.AllRead()) s.Refill(i);
    if (written > lastRoomAt) {
      written = s.HandOver(written);
      run = Run{};
    }
    const int64_t lastWholeAt = s.InputEnd() - kWholeGroup;
    const uint8_t* in = s.InputAt(i);
    const uint8_t* const from = in - i;  // payload offset 0, as this buffer has it
    if (!progress) {
      while (i <= lastWholeAt && written <= lastRoomAt) {
        DecodeGroup(in, out, written, run);
        i = in - from;
      }
    } else {
      while (i <= lastWholeAt && written <= lastRoomAt) {
        const int64_t start = i + kHeaderSize;
        if (((start - 1) >> 10) != ((start + kGroupBytes[*in] - 1) >> 10)) break;
        DecodeGroup(in, out, written, run);
        i = in - from;
      }
    }
    if (i >= payloadSize) break;
    if (written > lastRoomAt) continue;  // hand over first
    if (s.InputEnd() - i < kWholeGroup && !s.AllRead()) continue;  // refill first
    // One group step by step, its bytes all in the buffer (or the stream's end).
    unsigned flags = 0;
    for (int step = 0; step < 8 && i < payloadSize; ++step, flags >>= 1) {
      if (progress && ((i + kHeaderSize) & (kProgressStep - 1)) == 0)
        progress(static_cast<int32_t>(i + kHeaderSize), total);
      if (step == 0) flags = *s.InputAt(i++);
      if (flags & 1u) {
        if (i >= payloadSize) {
          status = TOVRA_ERROR_TRUNCATED;
          break;
        }
        out[written++] = *s.InputAt(i++);
      } else {
        if (i + 2 > payloadSize) {
          status = TOVRA_ERROR_TRUNCATED;
          break;
        }
        const Reference r = ReadReference(s.InputAt(i), written);
        i += 2;
        CopyRun(out, written, r.distance, r.length);
        written += r.length;
      }
    }
  }
  *decoded = s.Decoded(written);
  if (status != TOVRA_OK) return status;
  s.Finish(written);
  if (progress) progress(total, total);
  return TOVRA_OK;
}

}  // namespace

tovra_status DecodeStream(tovra_read_fn read, void* readContext, int64_t streamSize, tovra_write_fn write,
                          void* writeContext, const Progress& progress, int64_t* decoded) {
  std::unique_ptr<Streams> streams;
  try {
    streams = std::make_unique<Streams>(read, readContext, streamSize, write, writeContext);
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  try {
    return DecodeAll(*streams, streamSize, progress, decoded);
  } catch (const SourceEnded&) {
    return TOVRA_ERROR_TRUNCATED;
  } catch (const CallbackFailed&) {
    return TOVRA_ERROR_IO;
  }
}

}  // namespace tovra::core
