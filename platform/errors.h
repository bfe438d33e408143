// Failures of the platform layer: exceptions that carry a class name and a
// message. The class name is what the program's error report prints.
#pragma once

#include <cerrno>
#include <exception>
#include <string>

namespace tovra {

class Exception : public std::exception {
 public:
  Exception(const char* className, std::string message)
      : systemError_(errno), className_(className), message_(std::move(message)) {}
  const char* ClassName() const noexcept { return className_; }
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // errno when the failure was made: the system's reason where a call to it
  // failed just before (a library's caller reports it; the program does not).
  int SystemError() const noexcept { return systemError_; }

 private:
  int systemError_;
  const char* className_;
  std::string message_;
};

// "Out of memory while expanding memory stream"; also the base of the file
// and stream failures below.
class EStreamError : public Exception {
 public:
  EStreamError();

 protected:
  EStreamError(const char* className, std::string message) : Exception(className, std::move(message)) {}
};

class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(const std::string& fileName);
};

class EFCreateError : public EStreamError {
 public:
  explicit EFCreateError(const std::string& fileName);
};

class EReadError : public EStreamError {
 public:
  EReadError();
};

class EWriteError : public EStreamError {
 public:
  EWriteError();
};

// A save whose result is in place could not remove the old content it
// took the place of (EFRemoveError), or a save that must not end so could
// not put that content back under its name (EFRenameError): the message
// names the file the user's bytes are left in. The same on every system.
class EFRemoveError : public EStreamError {
 public:
  EFRemoveError(const std::string& leftIn, const std::string& fileName);
  const std::string& LeftIn() const noexcept { return leftIn_; }

 private:
  std::string leftIn_;
};

class EFRenameError : public EStreamError {
 public:
  EFRenameError(const std::string& leftIn, const std::string& fileName);
  const std::string& LeftIn() const noexcept { return leftIn_; }

 private:
  std::string leftIn_;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
};

// A failed console write; the message follows the error code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

std::string InOutErrorMessage(int code);

}  // namespace tovra
