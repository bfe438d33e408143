// Whole groups decoded eight tokens at a time with 256-bit vectors, on the
// machines that have them (see wide_groups.cpp). Both decoders call it
// where a block of whole groups lies ahead, and finish group by group.
#pragma once

#include <cstdint>

namespace tovra::core::groups {

// Bytes the wide decoder reads from a group's flag byte on: the group's 17
// at most and the 32 that a literal's copy loads.
inline constexpr int64_t kWideReadable = 1 + 15 + 32;

// Whether this machine runs the wide decoder.
bool WideGroupsRun() noexcept;

// Decodes whole groups from ip on, as DecodeGroup does, while the next one
// has kWideReadable bytes before `end`, ends at or before `stop` (<= end)
// and has its room (written <= lastRoomAt, the room as DecodeGroup's).
// The 4096 bytes before out + written must be readable: the data, or the
// zeros before it. Only where WideGroupsRun().
void DecodeWideGroups(const uint8_t*& ip, const uint8_t* end, const uint8_t* stop, uint8_t* out,
                      int64_t& written, int64_t lastRoomAt);

}  // namespace tovra::core::groups
