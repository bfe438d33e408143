// Long inputs that a short fuzz input describes, for the fuzz targets that
// compare two encoders: its bytes are commands that append literal bytes,
// repeat the last few bytes (runs of a short unit, across the 32 KiB
// blocks of the search), copy from up to two windows back, append zero
// bytes or random bytes over a small alphabet, or change the last byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fuzz {

constexpr size_t kMaxBuilt = size_t{160} << 10;

inline std::vector<uint8_t> Build(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  size_t i = 1;
  const auto next = [&]() -> size_t { return i < size ? data[i++] : 0; };
  while (i < size && out.size() < kMaxBuilt) {
    const size_t op = next();
    const size_t arg = op / 6;  // 0 .. 42
    switch (op % 6) {
      case 0:  // 1 to 16 literal bytes, taken from the commands
        for (size_t k = 1 + arg % 16; k > 0 && i < size; --k) out.push_back(data[i++]);
        break;
      case 1: {  // the last 1 to 32 bytes repeated, up to 64 KiB more
        if (out.empty()) out.push_back(0);
        const size_t unit = std::min(out.size(), 1 + arg % 32);
        const size_t more = next() << 8 | next();
        for (size_t k = 0; k < more; ++k) out.push_back(out[out.size() - unit]);
        break;
      }
      case 2: {  // 1 to 43 bytes copied from up to 8191 back
        const size_t back = 1 + (next() << 8 | next()) % 8191;
        if (back > out.size()) break;
        for (size_t k = 0; k <= arg; ++k) out.push_back(out[out.size() - back]);
        break;
      }
      case 3:  // 64 bytes to 16 KiB of zeros
        out.resize(out.size() + 64 * (1 + next()), 0);
        break;
      case 4: {  // 64 to 256 random bytes over 2 to 16 symbols
        // (which cost the reference scan most: it looks at every candidate)
        const size_t symbols = 2 + arg % 15;
        uint32_t state = static_cast<uint32_t>(next() + 1) * 2654435761u;
        for (size_t k = 64 * (1 + next() % 4); k > 0; --k) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          out.push_back(static_cast<uint8_t>('a' + state % symbols));
        }
        break;
      }
      default:  // the last byte changed
        if (!out.empty()) out.back() = static_cast<uint8_t>(out.back() ^ (1 + arg));
        break;
    }
  }
  if (out.size() > kMaxBuilt) out.resize(kMaxBuilt);
  return out;
}

}  // namespace fuzz
