// The smallest stream for data, by searches of the tests' own, straight
// from the format: the yardstick for the optimal level in tests and the
// fuzzer. Neither knows anything of longest matches: at every position
// they try each distance (1..4095, the zero bytes in front of the data
// included) with each length (3..18) and keep the pairs whose copy decodes
// to the data, and they count a flag byte per group of eight tokens begun.
// Slow: for small inputs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tovra::test {

// The lengths for which some reference at position p decodes to data[p ..
// p + length): bit L set for each, and for no length past the data's end.
inline uint32_t LengthsThatDecode(const uint8_t* data, size_t size, size_t p) {
  uint32_t lengths = 0;
  for (int d = 1; d <= 4095; ++d) {
    // Byte k of the copy: the data's byte d back, zero before the data; at
    // or past p, one the copy itself has made, which is the data's own
    // while the copy has decoded right. A copy of length L decodes right
    // when its bytes 0 .. L - 1 do.
    for (int k = 0; k < 18 && p + static_cast<size_t>(k) < size; ++k) {
      const int64_t from = static_cast<int64_t>(p) + k - d;
      if ((from < 0 ? 0 : data[from]) != data[p + static_cast<size_t>(k)]) break;
      if (k + 1 >= 3) lengths |= 1u << (k + 1);
    }
  }
  return lengths;
}

// The same at every position at once, for inputs of some thousands of
// bytes: for each distance, the bytes of the copy from each position that
// decode right, counted from the data's end back (as many as from the next
// position and one, where this one's byte is right).
inline std::vector<uint32_t> LengthsThatDecodeEverywhere(const uint8_t* data, size_t size) {
  std::vector<uint32_t> lengths(size, 0);
  std::vector<uint8_t> right(size + 1, 0);
  for (int d = 1; d <= 4095; ++d) {
    for (size_t p = size; p-- > 0;) {
      const int64_t from = static_cast<int64_t>(p) - d;
      right[p] =
          (from < 0 ? 0 : data[from]) == data[p] ? static_cast<uint8_t>(std::min(18, right[p + 1] + 1)) : 0;
      lengths[p] |= ((2u << right[p]) - 1) & ~7u;  // lengths 3 .. right[p]
    }
  }
  return lengths;
}

// The smallest payload (stream less its header) of any stream that decodes
// to the data: a shortest path over the states (position, tokens in the
// open group), every token's cost with the flag byte it begins.
inline int64_t SmallestPayload(const uint8_t* data, size_t size) {
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  std::vector<std::array<int64_t, 8>> cost(size + 1);
  for (auto& c : cost) c.fill(kNone);
  cost[0][0] = 0;
  const std::vector<uint32_t> decode = LengthsThatDecodeEverywhere(data, size);
  for (size_t p = 0; p < size; ++p) {
    const uint32_t lengths = decode[p];
    for (int open = 0; open < 8; ++open) {
      if (cost[p][open] == kNone) continue;
      const int64_t begun = cost[p][open] + (open == 0 ? 1 : 0);  // a new group's flag byte
      const int next = (open + 1) % 8;
      cost[p + 1][next] = std::min(cost[p + 1][next], begun + 1);
      for (int length = 3; length <= 18; ++length)
        if (lengths >> length & 1u) cost[p + length][next] = std::min(cost[p + length][next], begun + 2);
    }
  }
  return *std::min_element(cost[size].begin(), cost[size].end());
}

// The same by trying every sequence of tokens: tiny inputs only.
inline int64_t SmallestPayloadOfEverySequence(const uint8_t* data, size_t size) {
  std::vector<uint32_t> lengths(size);
  for (size_t p = 0; p < size; ++p) lengths[p] = LengthsThatDecode(data, size, p);
  int64_t best = std::numeric_limits<int64_t>::max();
  const auto tryFrom = [&](const auto& self, size_t p, int64_t tokens, int64_t bytes) -> void {
    if (p == size) {
      best = std::min(best, bytes + (tokens + 7) / 8);
      return;
    }
    self(self, p + 1, tokens + 1, bytes + 1);
    for (int length = 3; length <= 18; ++length)
      if (lengths[p] >> length & 1u) self(self, p + static_cast<size_t>(length), tokens + 1, bytes + 2);
  };
  tryFrom(tryFrom, 0, 0, 0);
  return best;
}

}  // namespace tovra::test
