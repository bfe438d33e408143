// The library's statuses (lib/tovra.h) as the platform's failures, for the
// program and the module-variable interface alike.
#pragma once

#include "lib/tovra.h"

namespace tovra {

// Returns for TOVRA_OK; otherwise throws EReadError for a stream or input
// cut short, EOutOfMemory when working memory could not be had, and
// EStreamError for anything past the format's limit (or any other status).
void RaiseStatus(tovra_status status);

}  // namespace tovra
