// The bar's cell count and how it grows.
#include "cli/progress_bar.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

struct CellCase {
  int32_t position, total, cells;
};

class ProgressCells : public ::testing::TestWithParam<CellCase> {};

// The share is cut down, not rounded: 1023 of 1024 gives 49.95 and so 49 cells, and 1 of 51 gives
// none. A total of 0 is expected to count as a full bar of 50.
TEST_P(ProgressCells, AreTheIntegerPartOfFiftyTimesTheShare) {
  EXPECT_EQ(CellCount(GetParam().position, GetParam().total), GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(Cli, ProgressCells,
                         ::testing::Values(CellCase{0, 100, 0}, CellCase{29, 50, 29}, CellCase{1, 50, 1},
                                           CellCase{49, 50, 49}, CellCase{1, 51, 0}, CellCase{1023, 1024, 49},
                                           CellCase{50, 50, 50},
                                           // No overflow near the 32-bit limit.
                                           CellCase{2147483647, 2147483647, 50},
                                           CellCase{2147483646, 2147483647, 49}, CellCase{0, 0, 50}));

// The calls share `drawn`, which each one updates, so their order matters: a result is the new
// cell count less the one the call before left.
TEST(ProgressBar, StarsOnlyForNewCellsAndTheCountFollowsEveryCall) {
  int32_t drawn = 0;
  EXPECT_EQ(AdvanceBar(drawn, 0, 100), 0);
  EXPECT_EQ(AdvanceBar(drawn, 6, 100), 3);
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(AdvanceBar(drawn, 14, 100), 4);  // 3 -> 7
  EXPECT_EQ(AdvanceBar(drawn, 15, 100), 0);  // still 7
  EXPECT_EQ(AdvanceBar(drawn, 2, 100), 0);   // lower: nothing drawn, count lowered
  EXPECT_EQ(drawn, 1);
  // The lowered count is what this starts from: 50 - 1 = 49 stars, not the 43 that would follow
  // from the earlier 7.
  EXPECT_EQ(AdvanceBar(drawn, 100, 100), 49);
  int32_t fresh = 0;
  EXPECT_EQ(AdvanceBar(fresh, 7, 7), 50);
}

}  // namespace
}  // namespace tovra
