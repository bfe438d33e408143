// File access for the memory stream and the program. Names are byte strings
// passed as they stand; where the file system is case-sensitive, each part of
// a name is matched against what exists without regard to letter case (an
// exact match first), so upper-cased names find their files.
#pragma once

#include <cstdint>
#include <string>

namespace tovra {

// A file opened for reading, with no sharing where the system offers that.
// Opening fails with EFOpenError (also for a directory); a short read fails
// with EReadError.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& fileName);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int64_t Size() const noexcept { return size_; }
  void ReadExactly(void* buffer, int64_t count);

 private:
  intptr_t handle_;
  int64_t size_ = 0;
};

// Creates the file or empties it, writes the bytes and closes it:
// EFCreateError when it cannot be created, EWriteError when a write fails.
void WriteWholeFile(const std::string& fileName, const void* data, int64_t size);

// Replaces the file's content so that a failure part-way leaves the old file
// as it was: the bytes go to a new temporary file beside the target, which
// is then renamed over it. An existing target keeps its permission bits and a
// symbolic link is written through. Where no temporary file can be made
// there, falls back to WriteWholeFile. Same failures as WriteWholeFile.
void ReplaceFileContent(const std::string& fileName, const void* data, int64_t size);

// True for the first byte of a two-byte character in the system's code page
// (never on POSIX, where names are plain bytes).
bool IsCodePageLeadByte(unsigned char c);

// The name as it is to be passed to the operating system.
std::string ResolveFileName(const std::string& fileName);

}  // namespace tovra
