// The cores the process may run on (its affinity): what "every core"
// means for the encoder's threads.
#pragma once

namespace tovra::detail {

int CoresAvailable() noexcept;

}  // namespace tovra::detail
