// What a FileSaver asks of the system, each system's own (save_posix.cpp,
// files_win.cpp): the saver's methods are the same on both.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/files.h"

namespace tovra {

struct FileSaver::State {
  virtual ~State() = default;
  // Opens the output, or the temporary file beside it: a failure is held
  // until Commit.
  virtual void Open() = 0;
  // False where the bytes could not all be written.
  virtual bool Write(const uint8_t* data, int64_t size) = 0;
  virtual bool WriteAt(int64_t offset, const uint8_t* data, int64_t size) = 0;
  // Puts the result in place (or closes a device or pipe).
  virtual void Finish() = 0;

  static std::unique_ptr<State> Make(const FileName& name, const FileIdentity& input);

  bool direct = false;  // a device, pipe or descriptor, written in order
  std::exception_ptr failure;
};

}  // namespace tovra
