#include "debuglog/DebugLog.h"

namespace tovra {

void DebugTrace(std::string_view /*message*/) noexcept {}

}  // namespace tovra
