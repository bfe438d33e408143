// The debug trace: takes a message and records nothing. Inline and empty,
// so that a call costs nothing.
#pragma once

#include <string_view>

namespace tovra {

inline void DebugTrace(std::string_view /*message*/) noexcept {}

}  // namespace tovra
