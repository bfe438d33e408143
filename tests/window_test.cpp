// The encoder's sliding window: whatever block is held reads as the
// window laid out whole (zero bytes, the input, zero bytes), and the input
// is read once, in order, as far as it is needed.
#include "lib/encode/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_util.h"

namespace tovra::test {
namespace {

using detail::kWindowBack;
using detail::kZeroPrefix;
using detail::Window;

struct Source {
  const Bytes& input;
  size_t read = 0;
  void operator()(uint8_t* to, int32_t count) {
    ASSERT_LE(read + static_cast<size_t>(count), input.size());
    std::copy(input.begin() + static_cast<long>(read), input.begin() + static_cast<long>(read + count), to);
    read += static_cast<size_t>(count);
  }
};

// The byte at window index i of the whole layout.
uint8_t Expected(const Bytes& input, int64_t i) {
  const int64_t k = i - kZeroPrefix;
  return k >= 0 && k < static_cast<int64_t>(input.size()) ? input[static_cast<size_t>(k)] : 0;
}

TEST(Window, HeldBlocksReadAsTheWholeLayout) {
  // Steps of the encoder's size and odd ones, over inputs that fit the
  // buffer at once and inputs that make it slide many times, read from a
  // source or in place (at 295040 bytes and steps of 32768, the last
  // block read in place ends just at the input's end).
  for (bool inPlace : {false, true}) {
    for (size_t size : {0u, 1u, 100u, 5000u, 295039u, 295040u, 295041u, 300000u, 1100000u}) {
      for (int32_t step : {1000, 32768, 40000}) {
        const Bytes input = Generate(Shape::Random, size, static_cast<uint32_t>(size + step));
        Source source{input};
        Window window = inPlace ? Window(static_cast<int32_t>(size), input.data())
                                : Window(static_cast<int32_t>(size), std::ref(source));
        const int64_t total = kZeroPrefix + static_cast<int64_t>(size) + kWindowBack;
        for (int64_t at = kZeroPrefix; at < kZeroPrefix + static_cast<int64_t>(size) + 1; at += step) {
          const int32_t from = static_cast<int32_t>(at) - 4160;
          const int32_t to = static_cast<int32_t>(at) + step + 128;
          window.Hold(from, to);
          const uint8_t* base = window.Base();
          for (int64_t i = std::max<int64_t>(0, from); i < std::min<int64_t>(to, total); ++i)
            ASSERT_EQ(base[i], Expected(input, i))
                << (inPlace ? "in place " : "") << size << " " << step << " at " << i;
        }
        EXPECT_EQ(source.read, inPlace ? 0 : size);
      }
    }
  }
}

TEST(Window, ReadsTheInputOnlyAsFarAsAsked) {
  const Bytes input = Generate(Shape::Text, 1 << 20, 3);
  Source source{input};
  Window window(static_cast<int32_t>(input.size()), std::ref(source));
  window.Hold(0, 1000);
  EXPECT_LT(source.read, input.size() / 2);
  window.Hold(kZeroPrefix + 600000, kZeroPrefix + 610000);
  EXPECT_GE(source.read, 610000u - kZeroPrefix);
  EXPECT_EQ(window.Base()[kZeroPrefix + 600000], input[600000]);
}

// The copy that fills and slides the buffer takes its own way at some
// offsets between source and destination (those the C library copies
// slowly), where the destination may also overlap the source from below.
TEST(Window, CopyForwardCopiesAtEveryOffset) {
  const Bytes pattern = Generate(Shape::Random, 90000, 11);
  for (size_t size : {0u, 15u, 4095u, 4096u, 40001u}) {
    for (size_t skew : {0u, 1u, 15u, 16u, 31u, 32u, 63u, 64u, 4095u}) {
      // Apart: the destination lies skew bytes past the source modulo 4 KiB.
      Bytes from(pattern.begin(), pattern.begin() + static_cast<long>(size));
      std::vector<uint8_t> room(size + 2 * 4096);
      const auto at =
          reinterpret_cast<uintptr_t>(from.data()) + skew - reinterpret_cast<uintptr_t>(room.data());
      uint8_t* to = room.data() + (at & 4095);
      detail::CopyForward(to, from.data(), size);
      ASSERT_TRUE(std::equal(from.begin(), from.end(), to)) << size << " apart at " << skew;
      // Overlapping: the destination lies 4096 - skew bytes below the source.
      if (skew == 0) continue;
      Bytes both = pattern;
      const size_t shift = 4096 - skew;
      detail::CopyForward(both.data(), both.data() + shift, size);
      ASSERT_TRUE(std::equal(pattern.begin() + static_cast<long>(shift),
                             pattern.begin() + static_cast<long>(shift + size), both.begin()))
          << size << " overlapping at " << skew;
    }
  }
}

}  // namespace
}  // namespace tovra::test
