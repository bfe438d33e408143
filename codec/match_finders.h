// The match-search strategies of the format's four levels, and their type.
#pragma once

#include <cstdint>

namespace tovra {

// A match-search strategy. windowBase points 4095 bytes before lookahead;
// on entry distance holds the farthest distance to consider. On return
// length is 0 or 3..18 and, when it is not 0, distance holds the match's
// distance (2 .. the distance passed in). A strategy reads up to 24 bytes
// from lookahead on.
using MatchFinder = void (*)(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length,
                             int32_t& distance);

// The four strategies, one per level: none, then 1-, 2- and 4-byte units.
// Each scans every candidate, nearest first.
void FindMatchNone(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance);
void FindMatch8(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance);
void FindMatch16(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance);
void FindMatch32(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length, int32_t& distance);

}  // namespace tovra
