// Decoder of a stream held in memory, into room that its decoded size
// (DecodedExtent, extent.cpp) was known to fit: whole groups go in one go
// while their bytes and their room are there, the last ones token by
// token with a check per token.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "lib/core.h"
#include "lib/decode/decode_groups.h"
#include "lib/decode/wide_groups.h"
#include "lib/format.h"
#include "lib/tuning.h"
#include "lib/unaligned.h"

namespace tovra::core {
namespace {

using namespace groups;

// kDecodeSlack, the room after the decoded data, lets a copy move whole 8-
// and 16-byte pieces.
static_assert(kDecodeSlack == 32);

// Whether the group at payload offset i holds a step at a multiple of 1024
// bytes of the stream, where progress is reported.
inline bool CrossesProgressStep(int64_t i, unsigned flags) {
  const int64_t start = i + kHeaderSize;
  return ((start - 1) >> 10) != ((start + kGroupBytes[flags] - 1) >> 10);
}
// The payload offset up to which groups from payload offset i on hold no
// such step.
inline int64_t NextProgressStep(int64_t i) {
  return ((((i + kHeaderSize - 1) >> 10) + 1) << 10) - kHeaderSize;
}

// The wide decoder over the whole groups from in[i] on that end at or
// before payload offset `stop`, once a window of data lies before the
// output (no reference then reaches outside it).
inline void DecodeWide(const uint8_t* in, int64_t& i, int64_t payloadSize, int64_t stop, uint8_t* out,
                       int64_t& written, int64_t lastRoomAt) {
  if (written < kWindowSize) return;
  const uint8_t* ip = in + i;
  DecodeWideGroups(ip, in + payloadSize, in + std::min(stop, payloadSize), out, written, lastRoomAt);
  i = ip - in;
}

}  // namespace

tovra_status Decode(const uint8_t* stream, int64_t streamSize, uint8_t* out, int64_t capacity,
                    int64_t* decoded, const Progress& progress) {
  const int64_t payloadSize = streamSize > kHeaderSize ? streamSize - kHeaderSize : 0;
  const uint8_t* in = payloadSize > 0 ? stream + kHeaderSize : nullptr;
  const auto total = static_cast<int32_t>(streamSize);
  // Input positions count from the start of the stream, header included.
  int64_t i = 0;
  int64_t written = 0;
  Run run;
  tovra_status status = TOVRA_OK;
  // A flag byte and eight references, and 8 bytes more that a copy of
  // literals may read; what such a group may write.
  constexpr int64_t kWholeGroup = 1 + 8 * 2 + 8;
  constexpr int64_t kGroupRoom = 8 * kMaxMatch + kDecodeSlack;
  // Whole groups are decoded in one go while they are present with their
  // 8 bytes more and their room; the last ones go step by step.
  const int64_t lastWholeAt = payloadSize - kWholeGroup;
  const int64_t lastRoomAt = capacity - kGroupRoom;
  const bool wide = WideGroupsRun();
  while (i < payloadSize && status == TOVRA_OK) {
    // At a group boundary. A group that holds no step at a multiple of 1024
    // (when progress is reported) is decoded in one go.
    if (!progress) {
      if (wide) {
        while (written < kWindowSize && i <= lastWholeAt && written <= lastRoomAt) {
          const uint8_t* ip = in + i;
          DecodeGroup(ip, out, written, run);
          i = ip - in;
        }
        DecodeWide(in, i, payloadSize, payloadSize, out, written, lastRoomAt);
        run = Run{};
      }
      while (i <= lastWholeAt && written <= lastRoomAt) {
        const uint8_t* ip = in + i;
        DecodeGroup(ip, out, written, run);
        i = ip - in;
      }
    } else {
      while (i <= lastWholeAt && written <= lastRoomAt) {
        if (wide) {
          DecodeWide(in, i, payloadSize, NextProgressStep(i), out, written, lastRoomAt);
          run = Run{};
          if (i > lastWholeAt || written > lastRoomAt) break;
        }
        if (CrossesProgressStep(i, in[i])) break;
        const uint8_t* ip = in + i;
        DecodeGroup(ip, out, written, run);
        i = ip - in;
      }
    }
    // Near the end of the room, whole groups still go in one go while what
    // they decode to leaves kDecodeSlack to spare, so that only the last
    // few bytes are written one at a time. (A loop of its own: folded into
    // the one above, its test slowed that loop down.)
    while (i <= lastWholeAt && capacity - written >= GroupOutput(in + i) + kDecodeSlack) {
      if (progress && CrossesProgressStep(i, in[i])) break;
      const uint8_t* ip = in + i;
      DecodeGroup(ip, out, written, run);
      i = ip - in;
    }
    if (i >= payloadSize) break;
    // One group step by step, as the stream's bytes and the room allow.
    unsigned flags = 0;
    for (int step = 0; step < 8 && i < payloadSize; ++step, flags >>= 1) {
      if (progress && ((i + kHeaderSize) & (kProgressStep - 1)) == 0)
        progress(static_cast<int32_t>(i + kHeaderSize), total);
      if (step == 0) flags = in[i++];
      if (flags & 1u) {
        if (i >= payloadSize) {
          status = TOVRA_ERROR_TRUNCATED;
          break;
        }
        if (written == capacity) {
          status = TOVRA_ERROR_DST_TOO_SMALL;
          break;
        }
        out[written++] = in[i++];
      } else {
        if (i + 2 > payloadSize) {
          status = TOVRA_ERROR_TRUNCATED;
          break;
        }
        const Reference r = ReadReference(in + i, written);
        if (capacity - written < r.length) {
          status = TOVRA_ERROR_DST_TOO_SMALL;
          break;
        }
        i += 2;
        if (capacity - written >= r.length + kDecodeSlack)
          CopyRun(out, written, r.distance, r.length);
        else
          CopyRunExactly(out, written, r.distance, r.length);
        written += r.length;
      }
    }
  }
  *decoded = written;
  if (status == TOVRA_OK && progress) progress(total, total);
  return status;
}

}  // namespace tovra::core
