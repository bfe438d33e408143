// decode(encode(x)) == x at every level over inputs of many shapes and sizes.
#include <gtest/gtest.h>

#include "test_util.h"

namespace tovra::test {
namespace {

TEST(RoundTrip, EveryShapeAndSizeAtEveryLevel) {
  // A reference copies 3 to 18 bytes and the ring holds 4096, so sizes fall on and beside those
  // limits; 0 covers empty input.
  const size_t sizes[] = {0, 1, 2, 3, 17, 18, 19, 100, 4095, 4096, 4097, 20000, 65535, 65536, 65537};
  uint32_t seed = 1;
  for (const NamedStrategy& level : kStrategies)
    for (Shape shape : kShapes)
      for (size_t size : sizes) {
        // Each case takes the next seed, so adding a shape or size also changes the seeds of the
        // cases after it.
        const Bytes in = Generate(shape, size, seed++);
        const Bytes out = CompressBytes(in, level.strategy);
        ASSERT_EQ(DecompressBytes(out), in) << level.name << " " << ShapeName(shape) << " " << size;
      }
}

TEST(RoundTrip, LargeInputsWrapTheRingPositions) {
  for (const NamedStrategy& level : kStrategies) {
    if (level.strategy == FindMatch8) continue;  // same code path; keeps the suite quick
    // 300000 bytes go round the 4096-byte ring 73 times.
    const Bytes in = Generate(Shape::Text, 300000, 99);
    ASSERT_EQ(DecompressBytes(CompressBytes(in, level.strategy)), in) << level.name;
  }
}

TEST(RoundTrip, ZeroBytesAtBothEnds) {
  for (const NamedStrategy& level : kStrategies)
    for (size_t zeros : {1u, 2u, 3u, 17u, 18u, 19u, 40u, 5000u}) {
      // References may reach in front of the data, where bytes read as zero: one can cover 18
      // leading zeros, but 19 need a second token.
      const Bytes in = Cat({Repeat(0, zeros), Generate(Shape::Text, 300, 5), Repeat(0, zeros)});
      ASSERT_EQ(DecompressBytes(CompressBytes(in, level.strategy)), in) << level.name << " " << zeros;
    }
}

}  // namespace
}  // namespace tovra::test
