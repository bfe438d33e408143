// Saving a result so that no ordinary failure can cost the user a file.
//
// A regular file is never rewritten in place. The bytes go to a temporary
// file in the same folder, which is synced and then exchanged with the old
// file in one step; the old file is checked to be the one that was opened
// (and, compressing in place, still as it was read) and only then removed.
// Where the file system cannot exchange, the check comes right before a
// plain rename. The existing file is found by opening it for writing, so
// the system's own rules decide what the user may replace and which
// symbolic links may be followed. While the temporary file exists, a signal
// that ends the process removes it first.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/files_posix.h"

namespace tovra {
namespace {

// ---- the temporary files that a signal removes --------------------------------

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr size_t kTempNameSize = 16;

// A save in progress registers its temporary file in a slot of its own, so
// that saves made on several threads at once are each removed, and one
// that ends does not unregister another's.
struct TempSlot {
  static constexpr int kFree = -1;
  static constexpr int kFilling = -2;
  std::atomic<int> folder{kFree};  // the file's folder once name is filled in
  std::atomic<bool> held{false};   // trading places with the old file: left alone
  char name[kTempNameSize] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the slots");
constexpr int kTempSlots = 64;
TempSlot tempSlots[kTempSlots];

extern "C" void RemoveTempAndEnd(int sig) {
  for (TempSlot& slot : tempSlots) {
    const int folder = slot.folder.load();
    if (folder >= 0 && !slot.held.load()) ::unlinkat(folder, slot.name, 0);
  }
  // End by the same signal, as if no handler had been there.
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

// A free slot holding the name, or null when every slot is taken (the
// file is then not removed by a signal).
TempSlot* Register(int folder, const char* name) {
  for (TempSlot& slot : tempSlots) {
    int expected = TempSlot::kFree;
    if (!slot.folder.compare_exchange_strong(expected, TempSlot::kFilling)) continue;
    std::memcpy(slot.name, name, kTempNameSize);
    slot.held.store(false);
    slot.folder.store(folder);
    return &slot;
  }
  return nullptr;
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// Holds the ending signals back while the old file and the new one trade
// places, so that the one left at the temporary name is never the only copy
// a signal removes.
class HeldSignals {
 public:
  HeldSignals() {
    const sigset_t set = EndingSignals();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t old_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  // Closes it now; false when the close reports a failure.
  bool Close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A new file of a short name of its own in the folder, whatever the length
// of the name it is to replace. Registered for removal by a signal.
class TempFile {
 public:
  explicit TempFile(int folder) : folder_(folder) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = Mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                        (static_cast<uint64_t>(::getpid()) << 16));
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[kTempNameSize] = ".tovra";
      uint64_t bits = seed = Mix(seed);
      for (size_t i = 6; i < 12; ++i, bits /= 62) name[i] = kDigits[bits % 62];
      name[12] = '\0';
      {
        // Made and registered with no signal in between.
        const HeldSignals held;
        fd_ = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ >= 0) {
          std::memcpy(name_, name, sizeof name);
          active_ = true;
          slot_ = Register(folder, name_);
          return;
        }
      }
      if (errno != EEXIST) break;
    }
    throw EFCreateErrorPending();
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    Discard();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const noexcept { return fd_; }
  const char* name() const noexcept { return name_; }
  bool Close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // It has been renamed into place.
  void Forget() noexcept {
    active_ = false;
    Unregister();
  }
  // Removes what has the temporary name.
  void Discard() noexcept {
    if (!active_) return;
    ::unlinkat(folder_, name_, 0);
    Forget();
  }
  // While it trades places with the old file, a signal taken on another
  // thread leaves it alone too.
  void Hold(bool held) noexcept {
    if (slot_ != nullptr) slot_->held.store(held);
  }

  // Raised where the folder has no room for one more file, or may not be
  // written; the caller reports it under the output's name.
  struct EFCreateErrorPending {};

 private:
  void Unregister() noexcept {
    if (slot_ != nullptr) slot_->folder.store(TempSlot::kFree);
    slot_ = nullptr;
  }

  int folder_;
  int fd_ = -1;
  char name_[kTempNameSize] = {};
  bool active_ = false;  // a file of ours has the temporary name
  TempSlot* slot_ = nullptr;
};

// The signals held back, and the temporary file held from a handler on
// another thread, while it and the old file trade places.
class HeldSwap {
 public:
  explicit HeldSwap(TempFile& temp) : temp_(temp) { temp_.Hold(true); }
  ~HeldSwap() { temp_.Hold(false); }
  HeldSwap(const HeldSwap&) = delete;
  HeldSwap& operator=(const HeldSwap&) = delete;

 private:
  HeldSignals signals_;
  TempFile& temp_;
};

// Read where the system shows it: setting it to learn it would, for that
// moment, leave files that other threads create with no mask at all.
mode_t CurrentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// The path the system reached when it opened `fd`, or empty.
std::string PathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

// The folder part of a path ("." for none) and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string("."), path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameFileAt(int folder, const std::string& base, const FileIdentity& id) {
  struct stat st;
  return ::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         id.SameFile(posix::IdentityOf(st));
}

int RenameAt(int folder, const char* from, const char* to, unsigned flags) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(folder, from, folder, to, flags);
#else
  (void)flags;
  errno = EINVAL;
  return -1;
#endif
}

#if !defined(RENAME_EXCHANGE)
constexpr unsigned RENAME_EXCHANGE = 2;
constexpr unsigned RENAME_NOREPLACE = 1;
#endif

}  // namespace

namespace posix {

// Only a signal left to its default action is taken over: one that was
// ignored when the program started (nohup) stays ignored, and one that a
// host process handles itself (the Python interpreter's Ctrl-C) stays its.
bool LeftToDefault(int sig) {
  struct sigaction old {};
  return ::sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
}

void PrepareForWriting() {
  static const bool prepared = [] {
    if (LeftToDefault(SIGXFSZ)) ::signal(SIGXFSZ, SIG_IGN);
    for (int sig : kEndingSignals) {
      if (!LeftToDefault(sig)) continue;
      struct sigaction sa {};
      sa.sa_handler = RemoveTempAndEnd;
      sa.sa_mask = EndingSignals();
      ::sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)prepared;
}

}  // namespace posix

// The save's state from the checks before the first byte to the rename.
struct FileSaver::State {
  FileName name;
  FileIdentity input;
  int out = -1;  // where the bytes go: the temporary file, or the output itself
  bool direct = false;
  Descriptor target{-1};
  struct stat st {};
  bool existing = false;
  FileIdentity old;
  bool inPlace = false;
  Descriptor folder{-1};
  std::string base;
  std::unique_ptr<TempFile> temp;
  std::exception_ptr failure;

  explicit State(const FileName& n, const FileIdentity& in) : name(n), input(in) {}
  void Open();
  void Finish();
};

void FileSaver::State::Open() {
  posix::PrepareForWriting();
  const std::string path = ResolveFileName(name, false);
  if (path.empty()) throw EFCreateError(name.shown);

  if (const int alias = posix::DescriptorAlias(path); alias >= 0) {
    const int flags = ::fcntl(alias, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) throw EFCreateError(name.shown);
    out = alias;
    direct = true;
    return;
  }

  // Opening for writing asks the system whether the user may write the
  // file, following links only where it would.
  target = Descriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  existing = target.get() >= 0;
  if (existing) {
    if (::fstat(target.get(), &st) != 0) throw EFCreateError(name.shown);
    if (!S_ISREG(st.st_mode)) {  // a device or a pipe: written as it is
      out = target.get();
      direct = true;
      return;
    }
  } else {
    struct stat link;
    // Anything but a name that is not there (a link that leads nowhere
    // too) cannot be created.
    if (errno != ENOENT || ::lstat(path.c_str(), &link) == 0) throw EFCreateError(name.shown);
  }

  std::string real;
  if (existing) {
    old = posix::IdentityOf(st);
    real = PathOfDescriptor(target.get());
  }
  const auto split = SplitPath(real.empty() ? path : real);
  base = split.second;
  if (base.empty()) throw EFCreateError(name.shown);

  // Replacing the input itself: it must be as it was read, and still be
  // the file the name led to.
  inPlace = input.known && (input.path == path || input.SameFile(old));
  if (inPlace && !input.SameState(old)) throw EReadError();

  folder = Descriptor(::open(split.first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw EFCreateError(name.shown);
  if (existing && !SameFileAt(folder.get(), base, old)) throw EFCreateError(name.shown);

  try {
    temp = std::make_unique<TempFile>(folder.get());
  } catch (const TempFile::EFCreateErrorPending&) {
    throw EFCreateError(name.shown);
  }
  if (existing) {
    // The owner where the system allows it (root), else at least the group.
    if (::fchown(temp->fd(), st.st_uid, st.st_gid) != 0 && ::fchown(temp->fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
      // The new file stays the user's own.
    }
    ::fchmod(temp->fd(), st.st_mode & 01777);
  } else {
    ::fchmod(temp->fd(), 0666 & ~CurrentUmask());
  }
  out = temp->fd();
}

void FileSaver::State::Finish() {
  if (direct) {
    if (!target.Close()) throw EWriteError();
    return;
  }
  bool ok = ::fsync(temp->fd()) == 0;
  ok = temp->Close() && ok;
  if (!ok) throw EWriteError();
  target.Close();

  const HeldSwap held(*temp);
  if (existing) {
    if (RenameAt(folder.get(), temp->name(), base.c_str(), RENAME_EXCHANGE) == 0) {
      // The old file now has the temporary name: it must be the one checked.
      struct stat now;
      const bool same = ::fstatat(folder.get(), temp->name(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (inPlace ? input.SameState(posix::IdentityOf(now)) : old.SameFile(posix::IdentityOf(now)));
      if (!same) {
        RenameAt(folder.get(), temp->name(), base.c_str(), RENAME_EXCHANGE);
        if (inPlace) throw EReadError();
        throw EFCreateError(name.shown);
      }
      temp->Discard();  // the old file
    } else {
      if (errno != EINVAL && errno != ENOSYS) throw EFCreateError(name.shown);
      // The file system cannot exchange: check, then rename.
      struct stat now;
      const bool same = ::fstatat(folder.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (inPlace ? input.SameState(posix::IdentityOf(now)) : old.SameFile(posix::IdentityOf(now)));
      if (!same) {
        if (inPlace) throw EReadError();
        throw EFCreateError(name.shown);
      }
      if (::renameat(folder.get(), temp->name(), folder.get(), base.c_str()) != 0) throw EFCreateError(name.shown);
      temp->Forget();
    }
  } else {
    // A file that appeared meanwhile is not replaced.
    if (RenameAt(folder.get(), temp->name(), base.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) throw EFCreateError(name.shown);
      if (::faccessat(folder.get(), base.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
          ::renameat(folder.get(), temp->name(), folder.get(), base.c_str()) != 0)
        throw EFCreateError(name.shown);
    }
    temp->Forget();
  }
  ::fsync(folder.get());  // the rename itself lasts
}

FileSaver::FileSaver(const FileName& name, const FileIdentity& input) : state_(std::make_unique<State>(name, input)) {
  try {
    state_->Open();
  } catch (...) {
    state_->failure = std::current_exception();
  }
}

FileSaver::~FileSaver() = default;

bool FileSaver::Seekable() const noexcept { return state_->failure || !state_->direct; }

void FileSaver::Write(const void* data, int64_t size) {
  if (state_->failure) return;
  if (!posix::WriteAll(state_->out, static_cast<const uint8_t*>(data), size))
    state_->failure = std::make_exception_ptr(EWriteError());
}

void FileSaver::WriteAt(int64_t offset, const void* data, int64_t size) {
  if (state_->failure) return;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t w = ::pwrite(state_->out, p, static_cast<size_t>(size), offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      state_->failure = std::make_exception_ptr(EWriteError());
      return;
    }
    p += w;
    size -= w;
    offset += w;
  }
}

void FileSaver::Commit() {
  if (state_->failure) std::rethrow_exception(state_->failure);
  state_->Finish();
}

}  // namespace tovra
