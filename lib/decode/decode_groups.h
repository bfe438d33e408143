// The decoder's pieces for whole groups, shared by the decoder of a stream
// held in memory and the one that reads and writes through buffers: where
// output lies, `written` is its index in the buffer, which keeps the data's
// offset modulo 4096 (the ring positions are read by it).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lib/core.h"
#include "lib/format.h"
#include "lib/tuning.h"
#include "lib/unaligned.h"

namespace tovra::core::groups {

static_assert(std::endian::native == std::endian::little, "a run's unit is read as a little-endian word");

// Bytes a group takes in the stream, by its flag byte: the flag, then one
// byte per literal and two per reference.
constexpr auto kGroupBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int f = 0; f < 256; ++f)
    t[static_cast<size_t>(f)] = static_cast<uint8_t>(1 + 16 - std::popcount(static_cast<unsigned>(f)));
  return t;
}();

// Writes a reference's run of `length` bytes from `distance` back (1..4096)
// at out + written. Offsets before the data read as zero, and a run nearer
// than its length repeats itself. May write up to 31 bytes past the run.
inline void CopyRun(uint8_t* out, int64_t written, int32_t distance, int32_t length) {
  uint8_t* dst = out + written;
  if (written < distance) {  // reaches into the zero bytes before the data
    for (int32_t k = 0; k < length; ++k) {
      const int64_t s = written - distance + k;
      dst[k] = s < 0 ? 0 : out[s];
    }
    return;
  }
  const uint8_t* src = dst - distance;
  if (distance >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + 16, src + 16, 16);
  } else if (distance >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
    std::memcpy(dst + 16, src + 16, 8);
  } else {
    // The first 8 bytes repeat the `distance` bytes before them: taken
    // from the 8 bytes before dst and laid side by side in a word (byte by
    // byte in the first 8 bytes of the data). After that the run repeats
    // with a period of at least 8 (a multiple of the distance).
    if (written >= 8) {
      const int shift = 8 * distance;
      const uint64_t unit = detail::Load64(dst - 8) >> (64 - shift);
      uint64_t word = unit;
      for (int at = shift; at < 64; at += shift) word |= unit << at;
      std::memcpy(dst, &word, 8);
    } else {
      for (int k = 0; k < 8; ++k) dst[k] = src[k];
    }
    const int32_t period = distance * ((8 + distance - 1) / distance);
    std::memcpy(dst + 8, dst + 8 - period, 8);
    std::memcpy(dst + 16, dst + 16 - period, 8);
  }
}

// The same, byte by byte, for the end of a buffer with no room to spare.
inline void CopyRunExactly(uint8_t* out, int64_t written, int32_t distance, int32_t length) {
  if (distance >= length && written >= distance) {  // the source lies wholly in the data, before the run
    std::memcpy(out + written, out + written - distance, static_cast<size_t>(length));
    return;
  }
  for (int32_t k = 0; k < length; ++k) {
    const int64_t s = written - distance + k;
    out[written + k] = s < 0 ? 0 : out[s];
  }
}

// Per flag byte: the length nibbles' places among the 16 bytes after the
// flag byte (where a group's tokens are, and at most that many), as masks
// of 0x0F, what the group adds to the decoded size besides them, and the
// group's bytes.
struct GroupShape {
  uint64_t mask[2];
  uint8_t base;  // a byte per literal, 1 + 2 per reference (3 + the nibble)
  uint8_t bytes;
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
    t[f].bytes = kGroupBytes[f];
  }
  return t;
}();

// What the whole group at `group` decodes to, from its flag byte and its
// references' lengths alone; its 17 bytes must be readable. The nibbles
// are picked out in place and summed bytewise (at most 8 × 15 in the top
// byte of the product).
inline int64_t GroupOutput(const uint8_t* group) {
  const GroupShape& shape = kGroupShapes[group[0]];
  const uint64_t nibbles =
      (detail::Load64(group + 1) & shape.mask[0]) + (detail::Load64(group + 9) & shape.mask[1]);
  return shape.base + static_cast<int64_t>((nibbles * 0x0101010101010101ull) >> 56);
}

struct Reference {
  int32_t distance;
  int32_t length;
};

inline Reference ReadReference(const uint8_t* p, int64_t written) {
  const uint32_t ring = p[0] | (static_cast<uint32_t>(p[1] >> 4) << 8);
  auto distance = static_cast<int32_t>(
      (static_cast<uint32_t>(written) - (ring + static_cast<uint32_t>(kOffsetBias))) & 0xFFFu);
  if (distance == 0) distance = kWindowSize;  // a distance of 0 reaches back a whole ring
  return {distance, static_cast<int32_t>(p[1] & 0x0F) + kLengthBias};
}

// References in a row at one distance d leave output that repeats every
// d bytes from the first one's source on. Once such a run is long enough,
// it is copied from a multiple of d some tokens back, whose bytes were
// stored a while ago: copying from the nearest ones would wait, at every
// token, for the last one's stores. Followed only through groups of eight
// references (a run's groups), so that other groups pay nothing for it.
struct Run {
  int64_t end = -1;  // where the last reference of the run ended
  int64_t from = 0;  // the output repeats every `distance` bytes from here on
  int32_t distance = 0;
  int32_t back = 0;  // how far back a token of the run is copied from
};

// Runs are followed below this distance. Farther ones would gain too (a
// copy from up to about 50 bytes back still reads the last token's
// stores), but in text many references fall at such distances, and
// following them costs more there than it gains.
constexpr int32_t kRunFar = tuning::kDecodeRunFar;
// For each such distance d, how far back a run is copied from: the
// farthest multiple of d up to 128 bytes back, near enough to be in cache.
constexpr auto kRunBack = [] {
  std::array<int32_t, kRunFar> t{};
  for (int32_t d = 1; d < kRunFar; ++d) t[static_cast<size_t>(d)] = 128 / d * d;
  return t;
}();

// A group of eight references whose bytes are all present.
inline void DecodeReferences(const uint8_t*& ip, uint8_t* out, int64_t& written, Run& state) {
  Run run = state;
  for (int k = 0; k < 8; ++k, ip += 2) {
    const Reference r = ReadReference(ip, written);
    if (r.distance < kRunFar) {
      if (written != run.end || r.distance != run.distance) {
        run.distance = r.distance;
        run.from = std::max<int64_t>(written - r.distance, 0);  // the zeros in front repeat too
        run.back = kRunBack[static_cast<size_t>(r.distance)];
      }
      run.end = written + r.length;
      if (written - run.from >= run.back) {
        uint8_t* dst = out + written;
        std::memcpy(dst, dst - run.back, 16);
        std::memcpy(dst + 16, dst - run.back + 16, 16);
        written += r.length;
        continue;
      }
    }
    CopyRun(out, written, r.distance, r.length);
    written += r.length;
  }
  state = run;
}

// A whole group of eight tokens whose bytes are all present, with 8 more
// input bytes readable after them. Literals that stand together are copied
// in one piece.
inline void DecodeGroup(const uint8_t*& ip, uint8_t* out, int64_t& written, Run& run) {
  unsigned flags = *ip++;
  if (flags == 0) {
    DecodeReferences(ip, out, written, run);
    return;
  }
  int left = 8;
  for (;;) {
    const int literals = std::countr_one(flags);  // flags holds no bit beyond `left`
    std::memcpy(out + written, ip, 8);
    ip += literals;
    written += literals;
    left -= literals;
    if (left == 0) return;
    flags >>= literals + 1;
    const Reference r = ReadReference(ip, written);
    ip += 2;
    CopyRun(out, written, r.distance, r.length);
    written += r.length;
    if (--left == 0) return;
  }
}

}  // namespace tovra::core::groups
