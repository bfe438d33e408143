// The stream format's constants, as doc/format.md defines the format, and
// the progress report the codec makes.
#pragma once

#include <cstdint>

namespace tovra {

inline constexpr int32_t kOffsetBias = 18;  // data offset minus ring position
inline constexpr int16_t kLengthBias = 3;   // added to the 4-bit length field

inline constexpr int32_t kWindowSize = 4096;
inline constexpr int32_t kMaxDistance = 4095;
inline constexpr int32_t kMinMatch = 3;
inline constexpr int32_t kMaxMatch = 18;
inline constexpr int32_t kHeaderSize = 4;
inline constexpr int32_t kProgressStep = 1024;
// The memory page that buffers are laid out by (a file's bytes read to the
// same offsets in memory as in their pages).
inline constexpr int32_t kPageSize = 4096;
// A stream, and the data it holds, is at most this long.
inline constexpr int64_t kLargestStream = 0x7FFFFFFF;

namespace detail {
// The encoder's window indices: the zero prefix, 4095 zero bytes that
// references may reach into, then the input from index kZeroPrefix on,
// and 64 zero bytes behind it, so that a search may read 24 bytes from any
// position.
inline constexpr int32_t kZeroPrefix = kMaxDistance;
inline constexpr int32_t kWindowBack = 64;

// The header: the payload's size, little-endian.
inline void StoreHeader(uint8_t* at, int64_t payloadSize) {
  for (int i = 0; i < kHeaderSize; ++i)
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(payloadSize) >> (8 * i));
}
}  // namespace detail

// Progress in bytes of the codec's input: positions that grow and never
// pass the total, then (total, total).
struct Progress {
  void (*call)(void* context, int32_t position, int32_t total) = nullptr;
  void* context = nullptr;

  explicit operator bool() const noexcept { return call != nullptr; }
  void operator()(int32_t position, int32_t total) const { call(context, position, total); }
};

}  // namespace tovra
