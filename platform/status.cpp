/*
 * Turns a library status into an exception, so a caller continues only after TOVRA_OK; unlisted
 * statuses throw too.
 */
#include "platform/status.h"

#include "platform/errors.h"

namespace tovra {

void RaiseStatus(tovra_status status) {
  switch (status) {
    case TOVRA_OK:
      return;
    case TOVRA_ERROR_TRUNCATED:
      throw EReadError();
    case TOVRA_ERROR_MEMORY:
      throw EOutOfMemory();
    default:
      throw EStreamError();  // past the format's limit
  }
}

}  // namespace tovra
