// The levels, in one table: how each one parses, what its searches compare
// and score, and the finder's parameters that follow. Every layer takes its
// level from here: the C API checks a level number against it, the
// module-variable interface maps a strategy to its number, and the encoder
// picks its loop and finder by it.
#pragma once

#include <cstdint>

#include "lib/format.h"

namespace tovra {

enum class Parse : uint8_t {
  Literals,  // every byte a literal, no search
  Greedy,    // at each token, the nearest of the best-scoring candidates
  Optimal,   // the fewest bytes over every choice of tokens
};

struct Level {
  int number;
  Parse parse;
  // The full scan whose answers a greedy level's tokens are: the strategy
  // of the same number (none for the optimal level).
  MatchFinder scan;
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
    {0, Parse::Literals, FindMatchNone, 0, 0, false, 0, 0, 0},
    {1, Parse::Greedy, FindMatch8, 1, 1, true, 3, 3, kMaxMatch - 1},
    {2, Parse::Greedy, FindMatch16, 2, 2, false, 3, 3, 2},
    {3, Parse::Greedy, FindMatch32, 4, 4, false, 4, 4, 2},
    {4, Parse::Optimal, nullptr, 1, 1, false, 3, 3, 1},
};
inline constexpr int kLevelCount = sizeof kLevels / sizeof kLevels[0];
// The program's levels, those of the command line, are the first four.
inline constexpr int kProgramLevels = 4;
inline constexpr int kDefaultLevel = 2;

// The level of a number, or null when there is none.
constexpr const Level* LevelOf(int number) {
  return number >= 0 && number < kLevelCount ? &kLevels[number] : nullptr;
}

// The greedy or literal level whose scan `strategy` is, or -1 for any other
// strategy.
inline int LevelOfScan(MatchFinder strategy) {
  for (const Level& level : kLevels)
    if (level.scan != nullptr && level.scan == strategy) return level.number;
  return -1;
}

}  // namespace tovra
