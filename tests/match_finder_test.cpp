// The four strategies on the window as the encoder lays it out: 4095 zero
// bytes, the input, 64 zero bytes.
#include <gtest/gtest.h>

#include "test_util.h"

namespace tovra::test {
namespace {

// Ask builds the window around an input, calls one strategy at one position and returns what it
// left in length and distance as a Found. The table runs each row through the four strategies, and
// the tests after it vary the largest distance and offer two equal matches. Length 0 means that no
// match was accepted, and the distance beside it is then the limit passed in or that of a match
// too short to count.
struct Found {
  int32_t length;
  int32_t distance;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.length << " at " << f.distance; }

// The distance goes in as the farthest one to search and comes out as the match's; length starts
// at -1 so that a strategy that does not write it shows. The 4095 bytes in front make lookahead -
// 4095 a valid pointer even at position 0.
Found Ask(MatchFinder f, const Bytes& input, size_t position, int32_t maxDistance = 4095) {
  Bytes window(4095, 0);
  window.insert(window.end(), input.begin(), input.end());
  window.insert(window.end(), 64, 0);
  const uint8_t* lookahead = window.data() + 4095 + position;
  int32_t length = -1;
  int32_t distance = maxDistance;
  f(lookahead - 4095, lookahead, length, distance);
  return {length, distance};
}

struct Row {
  const char* what;
  Bytes input;
  size_t position;
  Found level3, level2, level1;
};

std::string Times(const std::string& s, int n) {
  std::string out;
  while (n--) out += s;
  return out;
}

class MatchFinderRows : public ::testing::TestWithParam<Row> {};

TEST_P(MatchFinderRows, AllStrategiesAgreeWithTheTable) {
  const Row& r = GetParam();
  EXPECT_EQ(Ask(FindMatch32, r.input, r.position), r.level3) << "level 3";
  EXPECT_EQ(Ask(FindMatch16, r.input, r.position), r.level2) << "level 2";
  EXPECT_EQ(Ask(FindMatch8, r.input, r.position), r.level1) << "level 1";
  EXPECT_EQ(Ask(FindMatchNone, r.input, r.position), (Found{0, 4095})) << "level 0";
}

// In the last row the lookahead is all zeros and starts 2 bytes into the input. A source at
// distance 20 covers the 18 zero bytes right before x; any nearer one would run into x or y.
INSTANTIATE_TEST_SUITE_P(
    Codec, MatchFinderRows,
    ::testing::Values(
        Row{"overlapping", Ascii(Times("abc", 10)), 3, {18, 3}, {18, 3}, {4, 3}},
        Row{"three agree", Ascii("xyzQxyzRxyzS"), 4, {0, 4095}, {3, 4}, {3, 4}},
        Row{"distance one not searched", Repeat(0x61, 24), 1, {0, 4095}, {0, 4095}, {0, 4095}},
        Row{"run", Repeat(0x61, 24), 2, {18, 2}, {18, 2}, {3, 2}},
        Row{"nearest of equals", Ascii("ABCDE12ABCDE345ABCDE678"), 15, {5, 8}, {5, 8}, {5, 8}},
        Row{"farther and longer", Ascii("abcdefghYabcXabcdefgh"), 13, {8, 13}, {8, 13}, {8, 13}},
        Row{"two agree", Ascii("PQxPQyPQz"), 6, {0, 4095}, {0, 3}, {0, 3}},
        Row{"zero prefix", Repeat(0, 30), 0, {18, 2}, {18, 2}, {18, 17}},
        Row{"digits", Ascii(Times("0123456789", 3)), 10, {18, 10}, {18, 10}, {11, 10}},
        Row{"twelve", Ascii("abcdefghijKLMabcdefghijKLN"), 13, {12, 13}, {12, 13}, {12, 13}},
        // Past the end the comparison runs on into the zero bytes.
        Row{"into the zeros after", Cat({Ascii("q"), Repeat(0, 5), Ascii("q")}), 6, {6, 6}, {6, 6}, {6, 6}},
        Row{"end of input against the prefix",
            Cat({Ascii("xy"), Repeat(0, 3)}),
            2,
            {18, 20},
            {18, 20},
            {18, 20}}),
    CaseName<Row>);

TEST(MatchFinders, DistanceBelowTwoExaminesNothing) {
  for (MatchFinder f : {FindMatch8, FindMatch16, FindMatch32}) {
    EXPECT_EQ(Ask(f, Repeat(0x61, 24), 5, 0), (Found{0, 0}));
    EXPECT_EQ(Ask(f, Repeat(0x61, 24), 5, 1), (Found{0, 1}));
  }
  // Distance 2 alone is examined.
  EXPECT_EQ(Ask(FindMatch16, Repeat(0x61, 24), 5, 2), (Found{18, 2}));
  EXPECT_EQ(Ask(FindMatch16, Ascii("abcabcabcabc"), 3, 2), (Found{0, 2}));
}

TEST(MatchFinders, NearestEighteenWinsAndStopsTheScan) {
  // Two 18-byte repeats of the same text; the nearer one is reported.
  const std::string unit = "ABCDEFGHIJKLMNOPQRST";
  // The unit is 20 bytes and each separator 2, so the copies start at 0, 22 and 44, and from 44
  // the candidates are at distances 22 and 44.
  const Bytes in = Ascii(unit + "--" + unit + "++" + unit);
  for (MatchFinder f : {FindMatch8, FindMatch16, FindMatch32})
    EXPECT_EQ(Ask(f, in, 44, 4095), (Found{18, 22}));
}

}  // namespace
}  // namespace tovra::test
