#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/saver_state.h"

namespace tovra {
namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool WriteAll(HANDLE h, const uint8_t* p, int64_t n) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(n, 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    n -= written;
  }
  return true;
}

bool IsDirectory(const std::string& name) {
  const DWORD a = ::GetFileAttributesA(name.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

FileIdentity IdentityOf(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)) return id;
  id.known = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  id.modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                     info.ftLastWriteTime.dwLowDateTime);
  return id;
}

// The file as it is now under `name`, unknown when it cannot be opened.
FileIdentity IdentityNow(const std::string& name) {
  HANDLE h = ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileIdentity id = IdentityOf(h);
  ::CloseHandle(h);
  return id;
}

// The temporary file that an ended console session removes.
char tempPath[MAX_PATH + 1];
volatile LONG tempActive = 0;

BOOL WINAPI RemoveTempOnClose(DWORD) {
  if (tempActive) ::DeleteFileA(tempPath);  // opened with delete sharing: gone once closed
  return FALSE;                             // and the process ends as it would have
}

}  // namespace

bool IsCodePageLeadByte(unsigned char c) { return ::IsDBCSLeadByte(c) != 0; }

// The file system matches names without regard to case: names pass as shown.
std::string ResolveFileName(const FileName& name, bool) { return name.shown; }

// Windows names no descriptor: a device such as CON is opened as itself.
bool LeadsToStandardOutput(const FileName&) { return false; }

ReadOnlyFile::ReadOnlyFile(const FileName& name) : handle_(-1) {
  path_ = name.shown;
  HANDLE h = ::CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFOpenError(name.shown);
  handle_ = reinterpret_cast<intptr_t>(h);
  try {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      ReadToEnd();
      return;
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size)) throw EFOpenError(name.shown);
    size_ = size.QuadPart;
    identity_ = IdentityOf(h);
    identity_.path = path_;
  } catch (...) {
    ::CloseHandle(h);
    handle_ = -1;
    throw;
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

int64_t ReadOnlyFile::ReadSome(void* buffer, int64_t count) {
  DWORD got = 0;
  if (::ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(std::min<int64_t>(count, 1 << 30)), &got,
                 nullptr))
    return got;
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer is done
  throw EReadError();
}

int64_t ReadOnlyFile::ReadSomeAt(void* buffer, int64_t offset, int64_t count) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (::ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(std::min<int64_t>(count, 1 << 30)), &got, &at))
    return got;
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  throw EReadError();
}

// In the user's temporary folder, removed by the system once closed.
bool ScratchFile::Open() {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD n = ::GetTempPathA(sizeof folder, folder);
  if (n == 0 || n > MAX_PATH || ::GetTempFileNameA(folder, "tov", 0, name) == 0) return false;
  HANDLE h = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(name);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

ScratchFile::~ScratchFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

bool ScratchFile::Write(const void* data, int64_t size) {
  return handle_ != -1 && WriteAll(AsHandle(handle_), static_cast<const uint8_t*>(data), size);
}

bool ScratchFile::ReadAt(void* buffer, int64_t offset, int64_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), p, static_cast<DWORD>(std::min<int64_t>(count, 1 << 30)), &got, &at) ||
        got == 0)
      return false;
    p += got;
    offset += got;
    count -= got;
  }
  return true;
}

void WriteWholeFile(const FileName& name, const void* data, int64_t size) {
  HANDLE h = ::CreateFileA(name.shown.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFCreateError(name.shown);
  const bool ok = WriteAll(h, static_cast<const uint8_t*>(data), size);
  const bool closed = ::CloseHandle(h) != 0;
  if (!ok || !closed) throw EWriteError();
}

// The save's state from the first byte to the move into place. The result
// goes to a temporary file beside the output as it is made; the checks on
// the file it replaces come at Commit, once the input (which may be that
// file, opened with no sharing) is closed.
struct WindowsSaver final : FileSaver::State {
  FileName name;
  FileIdentity input;
  HANDLE out = INVALID_HANDLE_VALUE;
  char temp[MAX_PATH + 1] = {};

  WindowsSaver(const FileName& n, const FileIdentity& in) : name(n), input(in) {}
  ~WindowsSaver() override {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    Discard();
  }
  void Open() override;
  void Finish() override;
  bool Write(const uint8_t* data, int64_t size) override { return WriteAll(out, data, size); }
  bool WriteAt(int64_t offset, const uint8_t* data, int64_t size) override;
  void Discard() {
    if (!tempActive || direct) return;
    ::DeleteFileA(temp);
    tempActive = 0;
  }
};

void WindowsSaver::Open() {
  const std::string& fileName = name.shown;
  if (fileName.empty() || IsDirectory(fileName)) throw EFCreateError(fileName);
  {
    // A device or a pipe is written as it is. A file held open with no
    // sharing (the input itself) is checked at Commit.
    HANDLE h = ::CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (::GetFileType(h) != FILE_TYPE_DISK) {
        out = h;
        direct = true;
        return;
      }
      ::CloseHandle(h);
    } else {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_SHARING_VIOLATION) throw EFCreateError(fileName);
    }
  }
  // The directory part, by the system's separators.
  const size_t cut = fileName.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? "." : fileName.substr(0, cut + 1);
  if (dir.size() == 2 && dir[1] == ':') dir += ".";  // "C:" means C:'s current directory
  if (::GetTempFileNameA(dir.c_str(), "tov", 0, temp) == 0) throw EFCreateError(fileName);
  std::memcpy(tempPath, temp, sizeof temp);
  tempActive = 1;
  static const bool handlerSet = ::SetConsoleCtrlHandler(RemoveTempOnClose, TRUE) != 0;
  (void)handlerSet;
  out = ::CreateFileA(temp, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    Discard();
    throw EFCreateError(fileName);
  }
}

void WindowsSaver::Finish() {
  const std::string& fileName = name.shown;
  HANDLE h = std::exchange(out, INVALID_HANDLE_VALUE);
  if (direct) {
    if (!::CloseHandle(h)) throw EWriteError();
    return;
  }
  bool ok = ::FlushFileBuffers(h) != 0;
  ok = (::CloseHandle(h) != 0) && ok;
  if (!ok) throw EWriteError();

  // Opening the existing file for writing asks the system whether it may
  // be written (a read-only file may not).
  FileIdentity old;
  bool existing = false;
  {
    HANDLE e = ::CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (e != INVALID_HANDLE_VALUE) {
      existing = true;
      old = IdentityOf(e);
      ::CloseHandle(e);
      if (!old.known) throw EFCreateError(fileName);  // no longer a file
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
      throw EFCreateError(fileName);
    }
  }
  const bool inPlace = input.known && (input.path == fileName || input.SameFile(old));
  if (inPlace && !input.SameState(old)) throw EReadError();
  // As close to the move as may be: the file replaced is the one checked.
  const FileIdentity now = IdentityNow(fileName);
  if (existing ? !(inPlace ? input.SameState(now) : old.SameFile(now)) : now.known) {
    if (inPlace) throw EReadError();
    throw EFCreateError(fileName);
  }
  if (!::MoveFileExA(temp, fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw EFCreateError(fileName);
  tempActive = 0;
}

// A positioned write moves the file pointer: it is put back after.
bool WindowsSaver::WriteAt(int64_t offset, const uint8_t* data, int64_t size) {
  LARGE_INTEGER zero{}, here{}, at{};
  at.QuadPart = offset;
  return ::SetFilePointerEx(out, zero, &here, FILE_CURRENT) &&
         ::SetFilePointerEx(out, at, nullptr, FILE_BEGIN) && WriteAll(out, data, size) &&
         ::SetFilePointerEx(out, here, nullptr, FILE_BEGIN);
}

std::unique_ptr<FileSaver::State> FileSaver::State::Make(const FileName& name, const FileIdentity& input) {
  return std::make_unique<WindowsSaver>(name, input);
}

// The save here takes no signal over: there is nothing to let finish.
void LetTheRunFinishOnceSaved() {}

}  // namespace tovra
