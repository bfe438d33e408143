// tovra_stream_levels against compressing at every level: for a level's
// stream of the fuzzer's data, changed or not, and for the fuzzer's bytes
// taken as a stream, bit k is set exactly when level k compresses the
// stream's data to the stream, and a stream that does not decode fails as
// tovra_decompressed_size does.
//
// The first byte picks the level (bits 0-1) and the change (bits 2-4); the
// next two, where a change falls; the rest is the data (or the stream).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/tovra.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const uint8_t* data, size_t size, int level) {
  Bytes out(tovra_compress_bound(size) + 1);
  size_t made = 0;
  if (tovra_compress(data, size, out.data(), out.size(), &made, level) != TOVRA_OK) std::abort();
  out.resize(made);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 3 || size > (1u << 16)) return 0;
  const int level = input[0] & 3;
  const unsigned change = (input[0] >> 2) & 7;
  const size_t where = input[1] | static_cast<size_t>(input[2]) << 8;
  const uint8_t* data = input + 3;
  const size_t dataSize = size - 3;

  Bytes stream = change == 7 ? Bytes(data, data + dataSize) : Compress(data, dataSize, level);
  switch (change) {
    case 1:  // a byte changed
    case 2:  // a byte changed, the header left alone
      if (stream.size() > 4) {
        const size_t at = change == 1 ? 4 + where % (stream.size() - 4) : where % 4;
        stream[at] ^= static_cast<uint8_t>(input[0] >> 5 | 1);
      }
      break;
    case 3:  // bytes added
      stream.insert(stream.end(), data, data + std::min(dataSize, where % 20));
      break;
    case 4:  // cut short
      stream.resize(stream.size() - std::min(stream.size(), 1 + where % 20));
      break;
    case 5:  // bytes added, the header made to match
    case 6: {
      stream.insert(stream.end(), data, data + std::min(dataSize, where % 20));
      const auto payload = static_cast<uint32_t>(stream.size() - 4);
      for (int i = 0; i < 4; ++i) stream[static_cast<size_t>(i)] = static_cast<uint8_t>(payload >> (8 * i));
      break;
    }
    default:
      break;
  }

  unsigned levels = 0;
  const tovra_status status = tovra_stream_levels(stream.data(), stream.size(), &levels);
  size_t decoded = 0;
  const tovra_status measured = tovra_decompressed_size(stream.data(), stream.size(), &decoded);
  if (measured != TOVRA_OK) {
    if (status != measured) std::abort();
    return 0;
  }
  if (status != TOVRA_OK) std::abort();
  Bytes back(decoded);
  if (tovra_decompress(stream.data(), stream.size(), back.data(), back.size(), &decoded) != TOVRA_OK)
    std::abort();
  unsigned expected = 0;
  for (int k = 0; k <= 3; ++k)
    if (Compress(back.data(), back.size(), k) == stream) expected |= 1u << k;
  if (levels != expected) std::abort();
  if (change == 0 && (levels & (1u << level)) == 0) std::abort();
  return 0;
}
