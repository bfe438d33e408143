#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {
namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `part` without regard to ASCII case;
// the first in byte order when several do. Empty when there is none.
std::string FindEntryIgnoringCase(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  const std::string wanted = UpperAscii(part);
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && UpperAscii(name) == wanted) found.push_back(name);
  }
  ::closedir(d);
  if (found.empty()) return {};
  return *std::min_element(found.begin(), found.end());
}

bool WriteAll(int fd, const uint8_t* p, int64_t n) {
  while (n > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(n, 1 << 30));
    ssize_t w = ::write(fd, p, chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

mode_t CurrentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

bool IsCodePageLeadByte(unsigned char) { return false; }

std::string ResolveFileName(const std::string& fileName) {
  if (fileName.empty() || Exists(fileName)) return fileName;
  std::string resolved;
  size_t start = 0;
  if (fileName[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (start <= fileName.size()) {
    size_t slash = fileName.find('/', start);
    if (slash == std::string::npos) slash = fileName.size();
    std::string part = fileName.substr(start, slash - start);
    const bool last = slash == fileName.size();
    std::string candidate = resolved + part;
    if (!part.empty() && part != "." && part != ".." && !Exists(candidate)) {
      std::string dir = resolved;
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      std::string match = FindEntryIgnoringCase(dir, part);
      if (match.empty()) return candidate + fileName.substr(slash);  // new from here on
      candidate = resolved + match;
    }
    resolved = last ? candidate : candidate + "/";
    if (last) break;
    start = slash + 1;
  }
  return resolved;
}

ReadOnlyFile::ReadOnlyFile(const std::string& fileName) : handle_(-1) {
  const std::string path = ResolveFileName(fileName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(fileName);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(fileName);
  }
  handle_ = fd;
  size_ = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void ReadOnlyFile::ReadExactly(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(count, 1 << 30));
    ssize_t r = ::read(static_cast<int>(handle_), p, chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw EReadError();
    p += r;
    count -= r;
  }
}

void WriteWholeFile(const std::string& fileName, const void* data, int64_t size) {
  const std::string path = ResolveFileName(fileName);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError(fileName);
  const bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size);
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) throw EWriteError();
}

void ReplaceFileContent(const std::string& fileName, const void* data, int64_t size) {
  std::string target = ResolveFileName(fileName);
  struct stat st;
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) throw EFCreateError(fileName);
  if (existed && !S_ISREG(st.st_mode)) {
    WriteWholeFile(fileName, data, size);  // a device or a pipe: write to it
    return;
  }
  if (char* real = ::realpath(target.c_str(), nullptr)) {  // through links
    target = real;
    std::free(real);
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".XXXXXX";
  std::vector<char> templ(temp.begin(), temp.end());
  templ.push_back('\0');
  int fd = ::mkstemp(templ.data());
  if (fd < 0) {
    WriteWholeFile(fileName, data, size);
    return;
  }
  temp = templ.data();
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (existed) {
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Another owner's file: keep ours, as rewriting it in place would.
    }
  } else {
    ::fchmod(fd, 0666 & ~CurrentUmask());
  }
  bool ok = WriteAll(fd, static_cast<const uint8_t*>(data), size) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    throw EWriteError();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw EFCreateError(fileName);
  }
}

}  // namespace tovra
