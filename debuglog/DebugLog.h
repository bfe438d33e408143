// The debug trace: takes a message and records nothing.
#pragma once

#include <string_view>

namespace tovra {

void DebugTrace(std::string_view message) noexcept;

}  // namespace tovra
