// The indexed search against the reference scan: the same stream, byte for
// byte, at every level, for inputs of every shape and the sizes where the
// window, the zero bytes around the input and the 16-bit ring arithmetic
// have their edges.
#include <gtest/gtest.h>

#include "test_util.h"

namespace tovra::test {
namespace {

void ExpectSameStream(const Bytes& in, const std::string& what) {
  for (const Level& level : kLevels) {
    const Bytes fast = CompressBytes(in, level.strategy, true);
    const Bytes reference = CompressBytes(in, level.strategy, false);
    ASSERT_EQ(fast.size(), reference.size()) << level.name << " " << what;
    if (fast != reference) {
      size_t i = 0;
      while (fast[i] == reference[i]) ++i;
      FAIL() << level.name << " " << what << ": first difference at byte " << i;
    }
  }
}

TEST(Differential, EveryShapeAtTheEdgeSizes) {
  const size_t sizes[] = {0, 1, 2, 3, 4, 17, 18, 19, 20, 4095, 4096, 4097, 8190, 8192};
  uint32_t seed = 100;
  for (Shape shape : kShapes)
    for (size_t size : sizes)
      ExpectSameStream(Generate(shape, size, seed++),
                       std::string(ShapeName(shape)) + " " + std::to_string(size));
}

TEST(Differential, SizesAroundTheRingWrap) {
  for (size_t size : {65535u, 65536u, 65537u})
    for (Shape shape : {Shape::Text, Shape::Alphabet2, Shape::Repeat17, Shape::Periodic17})
      ExpectSameStream(Generate(shape, size, static_cast<uint32_t>(size)),
                       std::string(ShapeName(shape)) + " " + std::to_string(size));
}

TEST(Differential, ZeroBytesAtTheStartAndTheEnd) {
  for (size_t zeros : {1u, 2u, 3u, 4u, 5u, 17u, 18u, 19u, 30u, 4094u, 4095u, 4100u}) {
    const Bytes text = Generate(Shape::Text, 500, static_cast<uint32_t>(zeros));
    ExpectSameStream(Cat({Repeat(0, zeros), text}), "leading " + std::to_string(zeros));
    ExpectSameStream(Cat({text, Repeat(0, zeros)}), "trailing " + std::to_string(zeros));
    // Zeros, a byte, zeros: matches against the zero prefix of every length.
    ExpectSameStream(Cat({Repeat(0, zeros), Hex("01"), Repeat(0, zeros), Hex("01 00 00 02")}),
                     "zero runs " + std::to_string(zeros));
  }
}

TEST(Differential, MatchesThatRunPastTheEnd) {
  // The input ends inside a repeat: the last lookahead agrees with earlier
  // bytes on into the zero bytes after the input.
  for (size_t tail = 1; tail <= 20; ++tail) {
    Bytes in = Generate(Shape::Text, 200, static_cast<uint32_t>(tail));
    Bytes unit = Cat({Ascii("abcdefghijklmnopqrstu"), Repeat(0, 25)});
    in.insert(in.end(), unit.begin(), unit.end());
    in.insert(in.end(), unit.begin(), unit.begin() + static_cast<long>(tail));
    ExpectSameStream(in, "tail " + std::to_string(tail));
  }
}

TEST(Differential, ShortRandomInputsOverSmallAlphabets) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const size_t size = rng() % 300;
    const unsigned alphabet = 1 + rng() % 4;
    Bytes in;
    for (size_t k = 0; k < size; ++k) in.push_back(static_cast<uint8_t>(rng() % alphabet));
    ExpectSameStream(in, "case " + std::to_string(i));
  }
}

TEST(Differential, DataThatTurnsTheMiddleRungOnAndOff) {
  // The indexed search keeps a third chain only where it pays, deciding
  // every 32 KiB: small-alphabet data turns it on, text (after a probe)
  // off, and the second small-alphabet part on again. Each state must give
  // the same stream, and so must every switch between them.
  const Bytes in = Cat({Generate(Shape::Alphabet4, 64 << 10, 1), Generate(Shape::Text, 640 << 10, 2),
                        Generate(Shape::Binary, 64 << 10, 3), Generate(Shape::Alphabet4, 96 << 10, 4)});
  ExpectSameStream(in, "mixed");
}

}  // namespace
}  // namespace tovra::test
