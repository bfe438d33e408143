#include <windows.h>

#include <algorithm>
#include <string>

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

}  // namespace

bool IsCodePageLeadByte(unsigned char c) { return ::IsDBCSLeadByte(c) != 0; }

// The file system matches names without regard to case: names pass as they are.
std::string ResolveFileName(const std::string& fileName) { return fileName; }

ReadOnlyFile::ReadOnlyFile(const std::string& fileName) : handle_(-1) {
  HANDLE h = ::CreateFileA(fileName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFOpenError(fileName);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) {
    ::CloseHandle(h);
    throw EFOpenError(fileName);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  size_ = size.QuadPart;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

void ReadOnlyFile::ReadExactly(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(count, 1 << 30));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), p, chunk, &got, nullptr) || got == 0) throw EReadError();
    p += got;
    count -= got;
  }
}

void WriteWholeFile(const std::string& fileName, const void* data, int64_t size) {
  HANDLE h = ::CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFCreateError(fileName);
  const bool ok = WriteAll(h, static_cast<const uint8_t*>(data), size);
  const bool closed = ::CloseHandle(h) != 0;
  if (!ok || !closed) throw EWriteError();
}

void ReplaceFileContent(const std::string& fileName, const void* data, int64_t size) {
  if (fileName.empty() || IsDirectory(fileName)) throw EFCreateError(fileName);
  // The directory part, by the system's separators.
  const size_t cut = fileName.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? "." : fileName.substr(0, cut + 1);
  if (dir.size() == 2 && dir[1] == ':') dir += ".";  // "C:" means C:'s current directory
  char temp[MAX_PATH + 1];
  if (::GetTempFileNameA(dir.c_str(), "tov", 0, temp) == 0) {
    WriteWholeFile(fileName, data, size);
    return;
  }
  HANDLE h = ::CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(temp);
    WriteWholeFile(fileName, data, size);
    return;
  }
  bool ok = WriteAll(h, static_cast<const uint8_t*>(data), size) && ::FlushFileBuffers(h);
  ok = (::CloseHandle(h) != 0) && ok;
  if (!ok) {
    ::DeleteFileA(temp);
    throw EWriteError();
  }
  if (!::MoveFileExA(temp, fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(temp);
    throw EFCreateError(fileName);
  }
}

}  // namespace tovra
