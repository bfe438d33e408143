// The console progress bar: 50 cells between brackets, filled with stars as
// the codec reports its position.
#pragma once

#include <cstdint>

namespace tovra {

inline constexpr const char* kBarText = "Progress: [                                                  ]";
inline constexpr int kBarFirstCell = 11;
inline constexpr int32_t kBarCells = 50;

// floor(50 * position / total) in 64-bit integers. A total of 0 (an empty
// input) counts as complete.
int32_t CellCount(int32_t position, int32_t total);

// Sets drawn to the new count and returns how many stars to add (none when
// the count did not grow).
int32_t AdvanceBar(int32_t& drawn, int32_t position, int32_t total);

// Draws the empty bar and puts the cursor on its first cell; the codec's
// reports then go to ShowProgress, which adds the stars of new cells.
void StartProgressBar();
void ShowProgress(int32_t position, int32_t total);

}  // namespace tovra
