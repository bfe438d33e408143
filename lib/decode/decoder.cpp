// Decoder. A first pass over flags and lengths counts the decoded size, so
// the output is allocated once, exactly (with a little slack for wide
// copies), and the second pass writes into it without a check per byte.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "lib/core.h"
#include "lib/decode/decode_groups.h"
#include "lib/format.h"
#include "lib/tuning.h"
#include "lib/unaligned.h"

namespace tovra::core {
namespace {

using namespace groups;

// kDecodeSlack, the room after the decoded data, lets a copy move whole 8-
// and 16-byte pieces.
static_assert(kDecodeSlack == 32);

// Per flag byte: the length nibbles' places among the 16 bytes after the
// flag byte (where a group's tokens are, and at most that many), as masks
// of 0x0F, and what the group adds to the decoded size besides them.
struct GroupShape {
  uint64_t mask[2];
  uint8_t base;  // a byte per literal, 1 + 2 per reference (3 + the nibble)
};
constexpr auto kGroupShapes = [] {
  std::array<GroupShape, 256> t{};
  for (unsigned f = 0; f < 256; ++f) {
    int offset = 0;
    int references = 0;
    for (int k = 0; k < 8; ++k) {
      if (f >> k & 1u) {
        ++offset;
      } else {
        const int at = offset + 1;  // the reference's second byte
        t[f].mask[at / 8] |= uint64_t{0x0F} << (8 * (at % 8));
        ++references;
        offset += 2;
      }
    }
    t[f].base = static_cast<uint8_t>(8 + (kLengthBias - 1) * references);
  }
  return t;
}();

// What the whole group at in[at] decodes to when it holds a reference,
// from its flag byte and its references' lengths alone; its 17 bytes from
// the flag byte on must be readable. (Indexed rather than by pointer,
// which keeps the extent's walk as quick as before.)
inline int64_t ReferenceGroupOutput(unsigned flags, const uint8_t* in, int64_t at) {
  // The nibbles picked out in place and summed bytewise (at most 8 × 15
  // in the top byte of the product).
  const GroupShape& shape = kGroupShapes[flags];
  const uint64_t nibbles =
      (detail::Load64(in + at + 1) & shape.mask[0]) + (detail::Load64(in + at + 9) & shape.mask[1]);
  return shape.base + static_cast<int64_t>((nibbles * 0x0101010101010101ull) >> 56);
}
inline int64_t GroupOutput(const uint8_t* in, int64_t at) {
  return in[at] == 0xFF ? 8 : ReferenceGroupOutput(in[at], in, at);
}

// Decoded size of the tokens that are complete in the payload, and whether
// it ends inside a token (right after a flag byte, or inside a reference).
Extent PayloadExtent(const uint8_t* in, int64_t size) {
  int64_t i = 0;
  int64_t out = 0;
  while (size - i >= 17) {  // whole groups: only the references' lengths are read
    const unsigned flags = in[i];
    if (flags == 0xFF) {
      out += 8;
      i += 9;
      continue;
    }
    out += ReferenceGroupOutput(flags, in, i);
    i += kGroupBytes[flags];
  }
  while (i < size) {
    const unsigned flags = in[i++];
    if (i == size) return {out, true};
    for (int bit = 0; bit < 8 && i < size; ++bit) {
      if (flags & (1u << bit)) {
        ++i;
        ++out;
      } else {
        if (i + 2 > size) return {out, true};
        out += (in[i + 1] & 0x0F) + kLengthBias;
        i += 2;
      }
    }
  }
  return {out, false};
}

// Whether the group at payload offset i holds a step at a multiple of 1024
// bytes of the stream, where progress is reported.
inline bool CrossesProgressStep(int64_t i, unsigned flags) {
  const int64_t start = i + kHeaderSize;
  return ((start - 1) >> 10) != ((start + kGroupBytes[flags] - 1) >> 10);
}

}  // namespace

Extent DecodedExtent(const uint8_t* stream, int64_t streamSize, Header header) noexcept {
  if (streamSize < kHeaderSize) return {};
  Extent extent = PayloadExtent(stream + kHeaderSize, streamSize - kHeaderSize);
  extent.cutShort =
      header == Header::Read && !extent.truncated && CutShort(HeaderOf(stream), streamSize, extent.size);
  return extent;
}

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
  while (i < payloadSize && status == TOVRA_OK) {
    // At a group boundary. A group that holds no step at a multiple of 1024
    // (when progress is reported) is decoded in one go.
    if (!progress) {
      while (i <= lastWholeAt && written <= lastRoomAt) {
        const uint8_t* ip = in + i;
        DecodeGroup(ip, out, written, run);
        i = ip - in;
      }
    } else {
      while (i <= lastWholeAt && written <= lastRoomAt) {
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
    while (i <= lastWholeAt && capacity - written >= GroupOutput(in, i) + kDecodeSlack) {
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
