// The C API's decoder on arbitrary bytes, into destinations of every size:
// the size and status tovra_decompressed_size gives agree with decoding, a
// destination too small gives TOVRA_ERROR_DST_TOO_SMALL and is never
// written past (each buffer is exactly its capacity, for the address
// sanitizer), and what decodes is what the byte-at-a-time decoder of the
// tests gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/tovra.h"
#include "simple_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks how short of the decoded size the small
  // destination falls; the rest is the stream.
  const size_t shortBy = 1 + data[0];
  const uint8_t* stream = data + 1;
  const size_t streamSize = size - 1;

  std::vector<uint8_t> expected;
  // With the header read, as by default: a stream cut short is truncated.
  const bool complete = tovra::test::SimpleDecodeWhole(stream, streamSize, expected);
  size_t measured = 0;
  const tovra_status status = tovra_decompressed_size(stream, streamSize, &measured);
  if (complete != (status == TOVRA_OK)) std::abort();
  if (!complete) {
    if (status != TOVRA_ERROR_TRUNCATED) std::abort();
    size_t written = 0;
    uint8_t one = 0;
    if (tovra_decompress(stream, streamSize, &one, 1, &written) != TOVRA_ERROR_TRUNCATED) std::abort();
    return 0;
  }
  if (measured != expected.size()) std::abort();

  std::vector<uint8_t> exact(measured);
  size_t written = 0;
  if (tovra_decompress(stream, streamSize, exact.data(), measured, &written) != TOVRA_OK) std::abort();
  if (written != measured || exact != expected) std::abort();

  if (measured > 0) {
    const size_t capacity = measured > shortBy ? measured - shortBy : 0;
    std::vector<uint8_t> small(capacity);
    if (tovra_decompress(stream, streamSize, small.data(), capacity, &written) != TOVRA_ERROR_DST_TOO_SMALL)
      std::abort();
  }
  return 0;
}
