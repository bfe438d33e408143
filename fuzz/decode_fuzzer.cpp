// The decoder on arbitrary bytes: decoded data or a clean failure, never a
// crash, a leak or undefined behaviour. What decodes is checked against a
// plain byte-at-a-time decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/tovra.h"
#include "platform/errors.h"

namespace {

// Straight from the format: flags, literals, references with zero bytes
// before the data and distance 0 read as 4096. Returns false when the
// stream ends inside a token.
bool SimpleDecode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  size_t i = 4;
  while (i < size) {
    const unsigned flags = data[i++];
    if (i >= size) return false;  // a flag byte is always followed by a token
    for (int bit = 0; bit < 8 && i < size; ++bit) {
      if (flags >> bit & 1u) {
        out.push_back(data[i++]);
        continue;
      }
      if (i + 2 > size) return false;
      const unsigned b1 = data[i], b2 = data[i + 1];
      i += 2;
      const uint32_t ring = b1 | (b2 >> 4) << 8;
      uint32_t d = (static_cast<uint32_t>(out.size()) - ring - 18) & 0xFFF;
      if (d == 0) d = 4096;
      const int length = static_cast<int>(b2 & 15) + 3;
      for (int k = 0; k < length; ++k) {
        const int64_t s = static_cast<int64_t>(out.size()) - d;
        out.push_back(s < 0 ? 0 : out[static_cast<size_t>(s)]);
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> expected;
  const bool complete = SimpleDecode(data, size, expected);
  try {
    auto out = tovra::Decompress(data, static_cast<int32_t>(size), tovra::CodecOptions{});
    if (!complete) std::abort();  // a truncated stream must fail
    if (static_cast<size_t>(out->Size()) != expected.size() ||
        (out->Size() > 0 && std::memcmp(out->Memory(), expected.data(), expected.size()) != 0))
      std::abort();
  } catch (const tovra::EReadError&) {
    if (complete) std::abort();
  }
  return 0;
}
