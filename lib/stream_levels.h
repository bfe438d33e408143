// Which levels make a given stream: the stream's data decoded once, then
// each level's encoding compared with the stream as it is made, and
// stopped at the first block that differs.
#pragma once

#include <cstdint>

#include "lib/tovra.h"

namespace tovra::core {

// Bit k of *levels set when level k (0..3) encodes the data of `stream`
// (which decodes to dataSize bytes, its tokens all complete) to exactly its
// streamSize bytes, header included. TOVRA_ERROR_MEMORY when working memory
// cannot be had; *levels is set only on TOVRA_OK.
tovra_status StreamLevels(const uint8_t* stream, int64_t streamSize, int64_t dataSize, unsigned* levels);

}  // namespace tovra::core
