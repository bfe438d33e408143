// The format read one byte at a time, straight from its definition: the
// yardstick for the decoder's fast paths in tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovra::test {

// Appends the data `in` stands for to out; false when the stream ends
// inside a token (right after a flag byte, or inside a reference).
inline bool SimpleDecode(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  size_t i = 4;
  while (i < size) {
    const unsigned flags = in[i++];
    if (i >= size) return false;  // a flag byte is always followed by a token
    for (int bit = 0; bit < 8 && i < size; ++bit) {
      if (flags >> bit & 1u) {
        out.push_back(in[i++]);
        continue;
      }
      if (i + 2 > size) return false;
      const uint32_t ring = in[i] | (in[i + 1] >> 4) << 8;
      uint32_t d = (static_cast<uint32_t>(out.size()) - ring - 18) & 0xFFF;
      if (d == 0) d = 4096;  // a whole ring back
      const int length = (in[i + 1] & 15) + 3;
      i += 2;
      for (int k = 0; k < length; ++k) {
        const int64_t s = static_cast<int64_t>(out.size()) - d;
        out.push_back(s < 0 ? 0 : out[static_cast<size_t>(s)]);
      }
    }
  }
  return true;
}

// Whether a stream whose tokens decode to `decoded` bytes is cut short: it
// has a header, its payload is shorter than the header says, and the data
// is not as long as the header says either.
inline bool SimpleCutShort(const uint8_t* in, size_t size, size_t decoded) {
  if (size < 4) return false;
  const uint64_t header = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint64_t>(in[3]) << 24;
  return size - 4 < header && decoded != header;
}

// Decodes as the program and the library's calls do by default: false for
// a stream that ends inside a token or is cut short.
inline bool SimpleDecodeWhole(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  return SimpleDecode(in, size, out) && !SimpleCutShort(in, size, out.size());
}

}  // namespace tovra::test
