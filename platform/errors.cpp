#include "platform/errors.h"

namespace tovra {

EStreamError::EStreamError() : Exception("EStreamError", "Out of memory while expanding memory stream") {}

// Goes through the protected constructor, so the report names this class while a handler for
// EStreamError still catches it.
EFOpenError::EFOpenError(const std::string& fileName)
    : EStreamError("EFOpenError", "Cannot open file " + fileName) {}

EFCreateError::EFCreateError(const std::string& fileName)
    : EStreamError("EFCreateError", "Cannot create file " + fileName) {}

EReadError::EReadError() : EStreamError("EReadError", "Stream read error") {}

EWriteError::EWriteError() : EStreamError("EWriteError", "Stream write error") {}

EFRemoveError::EFRemoveError(const std::string& leftIn, const std::string& fileName)
    : EStreamError("EFRemoveError", "Cannot remove file " + leftIn + " (the old content of " + fileName +
                                        "; the result is in place)"),
      leftIn_(leftIn) {}

EFRenameError::EFRenameError(const std::string& leftIn, const std::string& fileName)
    : EStreamError("EFRenameError", "Cannot rename file " + leftIn + " back to " + fileName +
                                        " (it holds what " + fileName + " held)"),
      leftIn_(leftIn) {}

// Not an EStreamError, so handlers for stream failures let it pass.
EOutOfMemory::EOutOfMemory() : Exception("EOutOfMemory", "Out of memory") {}

EInOutError::EInOutError(int code) : Exception("EInOutError", InOutErrorMessage(code)), code_(code) {}

std::string InOutErrorMessage(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

}  // namespace tovra
