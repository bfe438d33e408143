/*
 * Turns the codec's byte positions into stars on the console, writing only the cells gained since
 * the last report, so a repeated position prints nothing.
 */
#include "cli/progress_bar.h"

#include "platform/console.h"

namespace tovra {
namespace {
int32_t drawnCells = 0;  // one bar per process: never reset
}

int32_t CellCount(int32_t position, int32_t total) {
  if (total == 0) return kBarCells;
  // Widened before multiplying, as 50 times a position past about 42.9 million overflows 32 bits;
  // 1023 of 2048 gives 24.
  return static_cast<int32_t>(int64_t{kBarCells} * position / total);
}

int32_t AdvanceBar(int32_t& drawn, int32_t position, int32_t total) {
  const int32_t count = CellCount(position, total);
  const int32_t stars = count > drawn ? count - drawn : 0;
  drawn = count;
  return stars;
}

void StartProgressBar() {
  console::Write(kBarText);
  console::Flush();
  console::MoveCursorToColumn(kBarFirstCell);
}

void ShowProgress(int32_t position, int32_t total) {
  for (int32_t stars = AdvanceBar(drawnCells, position, total); stars > 0; --stars) {
    console::Write("*");
    console::Flush();
  }
}

}  // namespace tovra
