#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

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
  HANDLE h = ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

void WriteWholeFile(const FileName& name, const void* data, int64_t size) {
  HANDLE h = ::CreateFileA(name.shown.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFCreateError(name.shown);
  const bool ok = WriteAll(h, static_cast<const uint8_t*>(data), size);
  const bool closed = ::CloseHandle(h) != 0;
  if (!ok || !closed) throw EWriteError();
}

void ReplaceFileContent(const FileName& name, const void* data, int64_t size,
                        const FileIdentity& input) {
  const std::string& fileName = name.shown;
  if (fileName.empty() || IsDirectory(fileName)) throw EFCreateError(fileName);
  const auto* bytes = static_cast<const uint8_t*>(data);

  // Opening the existing file for writing asks the system whether it may
  // be written (a read-only file may not); a device or a pipe is written
  // as it is.
  FileIdentity old;
  bool existing = false;
  {
    HANDLE h = ::CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (::GetFileType(h) != FILE_TYPE_DISK) {
        const bool ok = WriteAll(h, bytes, size);
        if (!::CloseHandle(h) || !ok) throw EWriteError();
        return;
      }
      existing = true;
      old = IdentityOf(h);
      ::CloseHandle(h);
    } else {
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) throw EFCreateError(fileName);
    }
  }
  const bool inPlace = input.known && (input.path == fileName || input.SameFile(old));
  if (inPlace && !input.SameState(old)) throw EReadError();

  // The directory part, by the system's separators.
  const size_t cut = fileName.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? "." : fileName.substr(0, cut + 1);
  if (dir.size() == 2 && dir[1] == ':') dir += ".";  // "C:" means C:'s current directory
  char temp[MAX_PATH + 1];
  if (::GetTempFileNameA(dir.c_str(), "tov", 0, temp) == 0) throw EFCreateError(fileName);
  std::memcpy(tempPath, temp, sizeof temp);
  tempActive = 1;
  static const bool handlerSet = ::SetConsoleCtrlHandler(RemoveTempOnClose, TRUE) != 0;
  (void)handlerSet;
  HANDLE h = ::CreateFileA(temp, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  auto discard = [&temp] {
    ::DeleteFileA(temp);
    tempActive = 0;
  };
  if (h == INVALID_HANDLE_VALUE) {
    discard();
    throw EFCreateError(fileName);
  }
  bool ok = WriteAll(h, bytes, size) && ::FlushFileBuffers(h);
  ok = (::CloseHandle(h) != 0) && ok;
  if (!ok) {
    discard();
    throw EWriteError();
  }
  // As close to the move as may be: the file replaced is the one checked.
  const FileIdentity now = IdentityNow(fileName);
  if (existing ? !(inPlace ? input.SameState(now) : old.SameFile(now)) : now.known) {
    discard();
    if (inPlace) throw EReadError();
    throw EFCreateError(fileName);
  }
  if (!::MoveFileExA(temp, fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    discard();
    throw EFCreateError(fileName);
  }
  tempActive = 0;
}

// Here the bytes are gathered and saved whole at the end.
struct FileSaver::State {
  FileName name;
  FileIdentity input;
  std::vector<uint8_t> bytes;
  State(const FileName& n, const FileIdentity& in) : name(n), input(in) {}
};

FileSaver::FileSaver(const FileName& name, const FileIdentity& input) : state_(std::make_unique<State>(name, input)) {}
FileSaver::~FileSaver() = default;
bool FileSaver::Seekable() const noexcept { return true; }
void FileSaver::Write(const void* data, int64_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  state_->bytes.insert(state_->bytes.end(), p, p + size);
}
void FileSaver::WriteAt(int64_t offset, const void* data, int64_t size) {
  std::memcpy(state_->bytes.data() + offset, data, static_cast<size_t>(size));
}
void FileSaver::Commit() {
  ReplaceFileContent(state_->name, state_->bytes.data(), static_cast<int64_t>(state_->bytes.size()), state_->input);
}

}  // namespace tovra
