// The levels, in one table: how each one parses, what its searches compare
// and score, and the finder's parameters that follow. The C API checks a
// level number against it, and the encoder picks its loop and finder by it.
// A greedy level's tokens are exactly those of a full scan of the window
// that scores every candidate so, nearest first (the format's reference
// strategies); its finder finds the same answers through an index.
#pragma once

#include <cstdint>

#include "lib/format.h"
#include "lib/tovra.h"

namespace tovra {

enum class Parse : uint8_t {
  Literals,  // every byte a literal, no search
  Greedy,    // at each token, the nearest of the best-scoring candidates
  Optimal,   // the fewest bytes over every choice of tokens
};

struct Level {
  int number;
  Parse parse;
  // Bytes compared at once: 0 (no search), 1, 2 or 4. A candidate that
  // agrees with the lookahead in L leading bytes scores min(L, 18) when L
  // reaches minAgree, else nothing, capped further at d + 1 for one at
  // distance d where capsAtDistance; the nearest candidate of the best
  // score is the answer, and a score below minLength is no match.
  int32_t unit;
  int32_t minAgree;
  bool capsAtDistance;
  int32_t minLength;
  // The finder's: the short rung's key length (the shortest agreement that
  // can be a match) and the nearest distance that can score 18, which is
  // tried first.
  int32_t shortKey;
  int32_t nearestLongest;
};

inline constexpr Level kLevels[] = {
    {0, Parse::Literals, 0, 0, false, 0, 0, 0}, {1, Parse::Greedy, 1, 1, true, 3, 3, kMaxMatch - 1},
    {2, Parse::Greedy, 2, 2, false, 3, 3, 2},   {3, Parse::Greedy, 4, 4, false, 4, 4, 2},
    {4, Parse::Optimal, 1, 1, false, 3, 3, 1},
};
inline constexpr int kLevelCount = sizeof kLevels / sizeof kLevels[0];
// The program's levels, those of the command line, are the first four.
inline constexpr int kProgramLevels = 4;
inline constexpr int kDefaultLevel = TOVRA_LEVEL_DEFAULT;

// The level of a number, or null when there is none.
constexpr const Level* LevelOf(int number) {
  return number >= 0 && number < kLevelCount ? &kLevels[number] : nullptr;
}

}  // namespace tovra
