#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/files_posix.h"

namespace tovra {
namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool Exists(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entries of `dir` whose names equal `part` without regard to ASCII case.
std::vector<std::string> EntriesIgnoringCase(const std::string& dir, const std::string& part) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened looks the same to the caller as one without a match.
  if (d == nullptr) return found;
  const std::string wanted = UpperAscii(part);
  while (const dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry != "." && entry != ".." && UpperAscii(entry) == wanted) found.push_back(entry);
  }
  ::closedir(d);
  return found;
}

// Whether a regular file's size may not be its content's: one that says
// 0 (which costs nothing to read to its end), or a file of the kernel's own
// file systems, made as it is read (/proc, /sys and the like).
bool SizeIsAHint(int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
#if defined(__linux__)
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x62656570:  // configfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0xde5e81e4:  // efivarfs
    case 0x6165676c:  // pstore
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

namespace posix {

namespace {

// The descriptor a name spelled as one stands for (/dev/stdout, /dev/fd/3,
// /proc/self/fd/1), or -1.
int DescriptorBySpelling(const std::string& path) {
  if (path == "/dev/stdin") return STDIN_FILENO;
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    int fd = 0;
    for (size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

#if defined(__linux__)
// The number in a string of one to nine digits, or -1.
int Digits(const std::string& s) {
  if (s.empty() || s.size() > 9) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The descriptor whose entry in /proc a path such as /proc/<pid>/fd/<n> or
// /proc/<pid>/task/<tid>/fd/<n> names, when <pid> is this process (the
// folder that /proc/self leads to); else -1.
int OwnDescriptorEntry(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0, slash = 0; start <= path.size(); start = slash + 1) {
    slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
  }
  const size_t n = parts.size();
  if (n < 4 || parts[n - 2] != "fd") return -1;
  const size_t pid = n >= 6 && parts[n - 4] == "task" ? n - 5 : n - 3;
  std::string proc;
  for (size_t i = 0; i < pid; ++i) proc += parts[i] + "/";
  struct stat process;
  struct stat self;
  if (Digits(parts[pid]) < 0 || ::stat((proc + parts[pid]).c_str(), &process) != 0 ||
      ::stat((proc + "self").c_str(), &self) != 0 || process.st_dev != self.st_dev ||
      process.st_ino != self.st_ino)
    return -1;
  return Digits(parts[n - 1]);
}
#endif

}  // namespace

int DescriptorAlias(const std::string& path) {
#if defined(__linux__)
  // A name the system would not follow to its end is no descriptor;
  // without /proc, the name is taken as it is spelled.
  const int reached = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (reached < 0) return errno == ENOENT ? DescriptorBySpelling(path) : -1;
  ::close(reached);
  // Followed link by link: a name is one of this process's descriptors when
  // a link on its way is that descriptor's entry in /proc.
  std::string at = path;
  for (int links = 0; links < 40; ++links) {
    const int fd = ::open(at.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    struct statfs where;
    char target[PATH_MAX];
    ssize_t length = -1;
    std::string link;
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      link = PathOfDescriptor(fd);
      length = ::readlinkat(fd, "", target, sizeof target);
    }
    const bool proc = !link.empty() && ::fstatfs(fd, &where) == 0 && where.f_type == PROC_SUPER_MAGIC;
    ::close(fd);
    if (link.empty() || length <= 0 || static_cast<size_t>(length) >= sizeof target) return -1;
    if (proc) {
      if (const int own = OwnDescriptorEntry(link); own >= 0) return own;
    }
    const std::string next(target, static_cast<size_t>(length));
    at = next[0] == '/' ? next : link.substr(0, link.rfind('/') + 1) + next;
  }
  return -1;
#else
  return DescriptorBySpelling(path);
#endif
}

std::string PathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.known = S_ISREG(st.st_mode);
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

bool WriteAll(int fd, const uint8_t* p, int64_t n) {
  while (n > 0) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(n, 1 << 30));
    const ssize_t w = ::write(fd, p, chunk);
    if (w < 0 && errno == EINTR) continue;
    // Zero bytes written for a non-empty piece counts as a failure; going on could loop forever.
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace posix

bool IsCodePageLeadByte(unsigned char) { return false; }

std::string ResolveFileName(const FileName& name, bool forInput) {
  const std::string& typed = name.typed;
  // Upper-casing keeps every byte in its place; a name made by the program
  // has one form only.
  const std::string& upper = name.typed.size() == name.shown.size() ? name.shown : name.typed;
  if (name.exact || typed.empty() || Exists(typed)) return typed;
  std::string resolved;
  size_t start = 0;
  if (typed[0] == '/') {
    resolved = "/";
    start = 1;
  }
  for (;;) {
    size_t slash = typed.find('/', start);
    if (slash == std::string::npos) slash = typed.size();
    const std::string part = typed.substr(start, slash - start);
    std::string chosen = part;
    if (!part.empty() && part != "." && part != ".." && !Exists(resolved + part)) {
      const std::string upperPart = upper.substr(start, slash - start);
      if (Exists(resolved + upperPart)) {
        chosen = upperPart;
      } else {
        std::string dir = resolved;
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        const std::vector<std::string> found = EntriesIgnoringCase(dir, part);
        if (found.size() > 1 && forInput) return {};  // ambiguous
        // None, or several for a name to be written: a new name from here
        // on, in upper case.
        if (found.size() != 1) return resolved + upper.substr(start);
        chosen = found.front();
      }
    }
    resolved += chosen;
    if (slash == typed.size()) return resolved;
    resolved += '/';
    start = slash + 1;
  }
}

bool LeadsToStandardOutput(const FileName& name) {
  const std::string path = ResolveFileName(name, false);
  const int fd = path.empty() ? -1 : posix::DescriptorAlias(path);
  if (fd < 0) return false;
  struct stat named;
  struct stat out;
  return fd == STDOUT_FILENO || (::fstat(fd, &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                                 named.st_dev == out.st_dev && named.st_ino == out.st_ino);
}

ReadOnlyFile::ReadOnlyFile(const FileName& name, UnsizedSource unsized) {
  path_ = ResolveFileName(name, true);
  if (path_.empty()) throw EFOpenError(name.shown);
  // The standard input and the like are read from the descriptor the
  // program was given, where it stands, rather than opened again.
  const int alias = posix::DescriptorAlias(path_);
  const int fd = alias >= 0 ? ::fcntl(alias, F_DUPFD_CLOEXEC, 3)
                            : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw EFOpenError(name.shown);
  try {
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) throw EFOpenError(name.shown);
    handle_ = fd;
    if (alias < 0 && S_ISREG(st.st_mode)) {
      identity_ = posix::IdentityOf(st);
      identity_.path = path_;
      size_ = identity_.size;
      if (!SizeIsAHint(fd, st)) return;
      size_ = 0;
    }
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    // A pipe read as it comes moves a MiB at a time rather than its first
    // 64 KiB (where the system lets a process ask it): half the wakeups of
    // reader and writer, or fewer.
    if (S_ISFIFO(st.st_mode) && unsized == UnsizedSource::ReadAsAsked)
      (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    TakeUnsized(unsized);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int64_t ReadOnlyFile::ReadSome(void* buffer, int64_t count) {
  for (;;) {
    const ssize_t r =
        ::read(static_cast<int>(handle_), buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
    if (r >= 0) return r;
    if (errno != EINTR) throw EReadError();
  }
}

int64_t ReadOnlyFile::ReadSomeAt(void* buffer, int64_t offset, int64_t count) const {
  for (;;) {
    // pread leaves the descriptor's position alone, so these reads do not disturb ReadSome.
    const ssize_t r = ::pread(static_cast<int>(handle_), buffer,
                              static_cast<size_t>(std::min<int64_t>(count, 1 << 30)), offset);
    if (r >= 0) return r;
    if (errno != EINTR) throw EReadError();
  }
}

// In TMPDIR (or /tmp), with no name where the file system allows, else
// removed at once; readable by the user alone.
bool ScratchFile::Open() {
  posix::PrepareForWriting();
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = -1;
#if defined(O_TMPFILE)
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string name = folder + "/.tovra-scratch-XXXXXX";
    // mkostemp writes the chosen name over the X's, and unlink needs that name. The open
    // descriptor keeps the data alive until it is closed.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  handle_ = fd;
  return fd >= 0;
}

ScratchFile::~ScratchFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ScratchFile::Write(const void* data, int64_t size) {
  // Appends at the descriptor's position, which ReadAt does not move, so writes and reads may
  // alternate.
  return handle_ >= 0 && posix::WriteAll(static_cast<int>(handle_), static_cast<const uint8_t*>(data), size);
}

bool ScratchFile::ReadAt(void* buffer, int64_t offset, int64_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t r =
        ::pread(static_cast<int>(handle_), p, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    offset += r;
    count -= r;
  }
  return true;
}

void WriteWholeFile(const FileName& name, const void* data, int64_t size) {
  posix::PrepareForWriting();
  const std::string path = ResolveFileName(name, false);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw EFCreateError(name.shown);
  const bool ok = posix::WriteAll(fd, static_cast<const uint8_t*>(data), size);
  // Closed even after a failed write; its result counts because some file systems report a write
  // error only here.
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) throw EWriteError();
}

}  // namespace tovra
