#include "lib/stream_levels.h"

#include <algorithm>
#include <cstring>

#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "lib/format.h"

namespace tovra::core {
namespace {

using detail::Buffer;

// The payload a level is checked against, and how much of it its encoding
// has matched so far.
struct Expected {
  const uint8_t* bytes;
  int64_t size;
  int64_t matched = 0;
};
struct Differs {};

// A sink that compares what it is handed and ends the encoding at the
// first difference.
void Compare(void* context, const uint8_t* bytes, size_t size) {
  auto& e = *static_cast<Expected*>(context);
  if (static_cast<int64_t>(size) > e.size - e.matched || std::memcmp(e.bytes + e.matched, bytes, size) != 0)
    throw Differs{};
  e.matched += static_cast<int64_t>(size);
}

// Level 0 writes every byte as a literal, eight to a group, and the last
// group's flag byte holds one bit per literal in it: a payload of n bytes'
// data is level 0's when its size and flag bytes are those.
bool IsLevelZero(const uint8_t* payload, int64_t payloadSize, int64_t n) {
  if (payloadSize != n + (n + 7) / 8) return false;
  int64_t at = 0;
  for (int64_t left = n; left > 0; left -= 8) {
    const int64_t count = std::min<int64_t>(left, 8);
    if (payload[at] != static_cast<uint8_t>((1u << count) - 1)) return false;
    at += 1 + count;
  }
  return true;
}

// Whether `level` encodes the n bytes of data to exactly `expected`.
tovra_status EncodesTo(const uint8_t* data, int32_t n, int level, Expected expected, uint8_t* buffer,
                       bool* same) {
  *same = false;
  detail::Window window(n, data);
  EncodeOptions options;
  options.level = level;
  detail::TokenSink sink{Compare, &expected};
  int64_t made = 0;
  try {
    const tovra_status s = EncodeToSink(window, options, sink, buffer, &made);
    if (s != TOVRA_OK) return s;
  } catch (const Differs&) {
    return TOVRA_OK;
  }
  *same = made == expected.size && expected.matched == expected.size;
  return TOVRA_OK;
}

}  // namespace

tovra_status StreamLevels(const uint8_t* stream, int64_t streamSize, int64_t dataSize, unsigned* levels) {
  // Every level writes a header that holds the payload's size, and takes
  // no input past kLargestInput.
  if (streamSize < kHeaderSize) {
    *levels = 0;
    return TOVRA_OK;
  }
  uint32_t header = 0;
  for (int i = 0; i < 4; ++i) header |= static_cast<uint32_t>(stream[i]) << (8 * i);
  const int64_t payloadSize = streamSize - kHeaderSize;
  if (header != payloadSize || dataSize > kLargestInput) {
    *levels = 0;
    return TOVRA_OK;
  }
  const uint8_t* payload = stream + kHeaderSize;
  unsigned found = IsLevelZero(payload, payloadSize, dataSize) ? 1u : 0u;

  Buffer data = detail::AllocateBuffer(static_cast<size_t>(std::max<int64_t>(dataSize, 1)));
  Buffer buffer = detail::AllocateBuffer(static_cast<size_t>(kSinkBufferSize));
  if (!data || !buffer) return TOVRA_ERROR_MEMORY;
  int64_t written = 0;
  if (const tovra_status s = Decode(stream, streamSize, data.get(), dataSize, &written, Progress{});
      s != TOVRA_OK)
    return s;
  for (int level = 1; level <= 3; ++level) {
    bool same = false;
    const tovra_status s = EncodesTo(data.get(), static_cast<int32_t>(dataSize), level,
                                     Expected{payload, payloadSize}, buffer.get(), &same);
    if (s == TOVRA_ERROR_TOO_LARGE) continue;  // not a stream this level can make
    if (s != TOVRA_OK) return s;
    if (same) found |= 1u << level;
  }
  *levels = found;
  return TOVRA_OK;
}

}  // namespace tovra::core
