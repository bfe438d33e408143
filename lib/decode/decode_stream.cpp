// Decoding a stream as it is read: the input through one buffer, the
// output through another that keeps the last 4096 bytes decoded (the most a
// reference reaches back) in front of what is still to be handed over, so
// memory stays bounded whatever the stream's size. Whole groups are
// decoded as in memory (decode_groups.h) while a group's bytes and its
// room are there; the buffers are refilled and handed over between them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "lib/core.h"
#include "lib/decode/decode_groups.h"
#include "lib/decode/wide_groups.h"
#include "lib/format.h"

namespace tovra::core {
namespace {

using namespace groups;

// The output buffer starts with a ring of zero bytes, the data before the
// start, so that an index in it keeps the data's offset modulo 4096, and
// moves by multiples of 4096.
constexpr int64_t kHistory = kWindowSize;
constexpr int64_t kWholeGroup = 1 + 8 * 2 + 8;
constexpr int64_t kGroupRoom = 8 * kMaxMatch + kDecodeSlack;
// The smallest buffers that still make progress: a whole group in, and
// after a hand-over (which keeps up to two rings) a group's room out.
constexpr int64_t kLeastInput = 2 * kWholeGroup;
constexpr int64_t kLeastOutput = 2 * kHistory + 2 * kGroupRoom;

struct CallbackFailed {};
struct PastTheLimit {};

class Streams {
 public:
  Streams(tovra_read_fn read, void* readContext, int64_t mostBytes, tovra_write_fn write, void* writeContext,
          const StreamDecodeOptions& options)
      : read_(read),
        readContext_(readContext),
        write_(write),
        writeContext_(writeContext),
        // One byte past the largest stream tells that a source goes past it.
        remaining_(std::min(mostBytes, kLargestStream + 1)),
        inSize_(std::max(options.inputBuffer, kLeastInput)),
        outSize_(std::max(options.outputBuffer, kLeastOutput)),
        in_(new uint8_t[static_cast<size_t>(inSize_) + 64]),
        out_(new uint8_t[static_cast<size_t>(outSize_) + kDecodeSlack]) {
    std::memset(out_.get(), 0, kHistory);
  }

  // Input: payload bytes [begin_, end_) of the stream are at in_[0..).
  const uint8_t* InputAt(int64_t i) const { return in_.get() + (i - begin_); }
  int64_t InputEnd() const noexcept { return end_; }
  bool AllRead() const noexcept { return remaining_ == 0; }
  // Where the payload ends, once all of it is read; past any index before.
  int64_t PayloadEnd() const noexcept { return AllRead() ? end_ : std::numeric_limits<int64_t>::max(); }
  // Keeps what is left from payload byte i on and reads as much more as
  // fits; a source that gives no more ends the stream.
  void Refill(int64_t i) {
    const int64_t keep = end_ - i;
    std::memmove(in_.get(), in_.get() + (i - begin_), static_cast<size_t>(keep));
    begin_ = i;
    int64_t have = keep;
    while (have < inSize_ && remaining_ > 0) {
      const size_t want = static_cast<size_t>(std::min(remaining_, inSize_ - have));
      const ptrdiff_t got = read_(readContext_, in_.get() + have, want);
      if (got < 0) throw CallbackFailed{};
      if (got == 0) {
        remaining_ = 0;
        break;
      }
      const auto n = std::min(static_cast<int64_t>(got), static_cast<int64_t>(want));
      have += n;
      remaining_ -= n;
      taken += n;
    }
    end_ = begin_ + have;
    if (taken > kLargestStream) throw PastTheLimit{};
  }
  // Takes the header as the stream's first bytes (fewer where the stream
  // is shorter).
  void ReadHeader() {
    Refill(0);
    headerBytes_ = std::min<int64_t>(kHeaderSize, end_);
    if (headerBytes_ == kHeaderSize) header_ = HeaderOf(in_.get());
    begin_ = -headerBytes_;  // payload offsets count from after the header
    end_ -= headerBytes_;
  }
  uint32_t Header() const noexcept { return header_; }
  // The stream's size, once all of it is read.
  int64_t StreamSize() const noexcept { return headerBytes_ + end_; }

  uint8_t* Out() { return out_.get(); }
  static constexpr int64_t kOutStart = kHistory;
  int64_t OutCapacity() const noexcept { return outSize_; }
  // Hands over what is decoded before `written`, and moves the last
  // history to the front by a multiple of 4096; returns the new index.
  int64_t HandOver(int64_t written) {
    Hand(out_.get() + handed_, written);
    const int64_t shift = (written - kHistory) & ~(kHistory - 1);
    std::memmove(out_.get(), out_.get() + shift, static_cast<size_t>(written - shift));
    handed_ = written - shift;
    moved_ += shift;
    return handed_;
  }
  void Finish(int64_t written) { Hand(out_.get() + handed_, written); }
  int64_t Decoded(int64_t written) const noexcept { return moved_ + written - kHistory; }

  int64_t taken = 0;  // bytes of the stream read

 private:
  // Hands over what lies before `written`: none of it past the limit.
  void Hand(const uint8_t* bytes, int64_t written) {
    if (Decoded(written) > kLargestStream) throw PastTheLimit{};
    const int64_t size = written - handed_;
    if (size > 0 && write_(writeContext_, bytes, static_cast<size_t>(size)) != 0) throw CallbackFailed{};
  }

  tovra_read_fn read_;
  void* readContext_;
  tovra_write_fn write_;
  void* writeContext_;
  int64_t remaining_;  // bytes that may still be read
  int64_t inSize_;
  int64_t outSize_;
  int64_t begin_ = 0;  // payload offset of in_[0] (the header's, at first)
  int64_t end_ = 0;
  int64_t headerBytes_ = 0;
  uint32_t header_ = 0;
  std::unique_ptr<uint8_t[]> in_;
  std::unique_ptr<uint8_t[]> out_;
  int64_t handed_ = kHistory;  // out_ before this is handed over, or history
  int64_t moved_ = 0;          // bytes moved out of the front
};

tovra_status DecodeAll(Streams& s, int64_t mostBytes, const StreamDecodeOptions& options, int64_t* decoded) {
  const Progress& progress = options.progress;
  const auto total = static_cast<int32_t>(std::min(mostBytes, kLargestStream));
  s.ReadHeader();
  uint8_t* out = s.Out();
  int64_t written = Streams::kOutStart;
  int64_t i = 0;
  Run run;
  tovra_status status = TOVRA_OK;
  const int64_t lastRoomAt = s.OutCapacity() - kGroupRoom;
  const bool wide = WideGroupsRun();
  while (i < s.PayloadEnd() && status == TOVRA_OK) {
    if (s.InputEnd() - i < kWholeGroup && !s.AllRead()) s.Refill(i);
    if (written > lastRoomAt) {
      written = s.HandOver(written);
      run = Run{};
    }
    const int64_t lastWholeAt = s.InputEnd() - kWholeGroup;
    const uint8_t* in = s.InputAt(i);
    const uint8_t* const from = in - i;  // payload offset 0, as this buffer has it
    const uint8_t* const inEnd = in + (s.InputEnd() - i);
    if (!progress) {
      if (wide) {
        DecodeWideGroups(in, inEnd, inEnd, out, written, lastRoomAt);
        i = in - from;
        run = Run{};
      }
      while (i <= lastWholeAt && written <= lastRoomAt) {
        DecodeGroup(in, out, written, run);
        i = in - from;
      }
    } else {
      while (i <= lastWholeAt && written <= lastRoomAt) {
        if (wide) {
          // The groups that end before the next step at a multiple of 1024.
          const int64_t step = ((((i + kHeaderSize - 1) >> 10) + 1) << 10) - kHeaderSize;
          DecodeWideGroups(in, inEnd, in + std::min(step - i, s.InputEnd() - i), out, written, lastRoomAt);
          i = in - from;
          run = Run{};
          if (i > lastWholeAt || written > lastRoomAt) break;
        }
        const int64_t start = i + kHeaderSize;
        if (((start - 1) >> 10) != ((start + kGroupBytes[*in] - 1) >> 10)) break;
        DecodeGroup(in, out, written, run);
        i = in - from;
      }
    }
    if (i >= s.PayloadEnd()) break;
    if (written > lastRoomAt) continue;                            // hand over first
    if (s.InputEnd() - i < kWholeGroup && !s.AllRead()) continue;  // refill first
    // One group step by step, its bytes all in the buffer (or the stream's end).
    const int64_t payloadEnd = s.PayloadEnd();
    unsigned flags = 0;
    for (int step = 0; step < 8 && i < payloadEnd; ++step, flags >>= 1) {
      if (progress && ((i + kHeaderSize) & (kProgressStep - 1)) == 0)
        progress(static_cast<int32_t>(i + kHeaderSize), total);
      if (step == 0) flags = *s.InputAt(i++);
      if (flags & 1u) {
        if (i >= payloadEnd) {
          status = TOVRA_ERROR_TRUNCATED;
          break;
        }
        out[written++] = *s.InputAt(i++);
      } else {
        if (i + 2 > payloadEnd) {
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
  if (*decoded > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  if (options.header == Header::Read && CutShort(s.Header(), s.StreamSize(), *decoded))
    return TOVRA_ERROR_TRUNCATED;
  s.Finish(written);
  if (progress) progress(static_cast<int32_t>(s.StreamSize()), static_cast<int32_t>(s.StreamSize()));
  return TOVRA_OK;
}

}  // namespace

tovra_status DecodeStream(tovra_read_fn read, void* readContext, int64_t mostBytes, tovra_write_fn write,
                          void* writeContext, const StreamDecodeOptions& options, int64_t* decoded,
                          int64_t* streamSize) {
  std::unique_ptr<Streams> streams;
  try {
    streams = std::make_unique<Streams>(read, readContext, mostBytes, write, writeContext, options);
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  tovra_status status = TOVRA_OK;
  *decoded = 0;
  try {
    status = DecodeAll(*streams, mostBytes, options, decoded);
  } catch (const PastTheLimit&) {
    status = TOVRA_ERROR_TOO_LARGE;
  } catch (const CallbackFailed&) {
    status = TOVRA_ERROR_IO;
  }
  if (streamSize != nullptr) *streamSize = streams->taken;
  return status;
}

}  // namespace tovra::core
