// Saving a result so that no ordinary failure can cost the user a file.
//
// A regular file is never rewritten in place. The bytes go to a temporary
// file in the same folder, which is synced and then exchanged with the old
// file in one step; the old file is checked to be the one that was opened
// (and, compressing in place, still as it was read) and only then removed.
// Where the file system cannot exchange, the check comes right before a
// plain rename. The existing file is found by opening it for writing as
// the shell's redirection does, so the system's own rules decide what the
// user may replace and which symbolic links may be followed. The new file
// is given what decides who may read the old one (owner, permission bits,
// ACLs and other extended attributes), or the old one stays. While the
// temporary file exists, a signal that ends the process removes it first;
// once the result is in place, the run is let finish.
#include <fcntl.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/files_posix.h"
#include "platform/saver_state.h"

namespace tovra {
namespace {

// ---- the temporary file that a signal removes ---------------------------------

// The signals whose default action ends the process, besides the real-time
// ones. SIGPIPE and SIGXFSZ are not among them: the program ignores them, so
// that a failed write is reported as one.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGSYS,  SIGVTALRM, SIGPROF,
#if defined(__linux__)
    SIGIO,  // ignored by default elsewhere
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};
constexpr size_t kTempNameSize = 16;

template <typename F>
void ForEachEndingSignal(F f) {
  for (int sig : kEndingSignals) f(sig);
#if defined(SIGRTMIN)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#endif
}

// A save in progress registers its temporary file in a slot of its own, so
// that saves made on several threads at once are each removed, and one
// that ends does not unregister another's. The slots come in blocks that
// are added as saves need them and kept for the process's life, so that
// the handler walks them without a lock, however many saves there are.
struct TempSlot {
  static constexpr int kFree = -1;
  static constexpr int kFilling = -2;
  std::atomic<int> folder{kFree};  // the file's folder once name is filled in
  std::atomic<bool> held{false};   // trading places with the old file: left alone
  char name[kTempNameSize] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the slots");
struct SlotBlock {
  static constexpr int kSlots = 64;
  TempSlot slots[kSlots];
  std::atomic<SlotBlock*> next{nullptr};
};
static_assert(std::atomic<SlotBlock*>::is_always_lock_free, "the signal handler follows the blocks");
SlotBlock firstSlots;

// A free slot holding the name, or null when no memory can be had for
// one more block (the file is then not removed by a signal).
TempSlot* Register(int folder, const char* name) {
  for (SlotBlock* block = &firstSlots;;) {
    for (TempSlot& slot : block->slots) {
      int expected = TempSlot::kFree;
      if (!slot.folder.compare_exchange_strong(expected, TempSlot::kFilling)) continue;
      std::memcpy(slot.name, name, kTempNameSize);
      slot.held.store(false);
      slot.folder.store(folder);
      return &slot;
    }
    SlotBlock* next = block->next.load();
    if (next == nullptr) {
      auto* added = new (std::nothrow) SlotBlock;
      if (added == nullptr) return nullptr;
      if (block->next.compare_exchange_strong(next, added))
        next = added;
      else
        delete added;  // another save added one first: `next` is that one
    }
    block = next;
  }
}

// The program's run, once its result has taken the old file's place, has
// only to finish: a signal then lets it (see LetTheRunFinishOnceSaved).
volatile sig_atomic_t finishOncePlaced = 0;
volatile sig_atomic_t resultPlaced = 0;

// A fault of the program itself, raised where it stands: returning from
// the handler would only meet it again.
bool IsFault(int sig, const siginfo_t* info) {
  const bool synchronous =
      sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP || sig == SIGSYS;
  return synchronous && info != nullptr && info->si_code > 0;  // not sent by a process
}

// The steps that a signal taken on another thread waits for, each on a
// thread that holds the ending signals meanwhile: a temporary file being
// made and registered, or trading places with the old file. Once a signal
// is ending the process none is begun, so that the handler, having waited
// for those under way, removes every temporary file there is.
std::atomic<int> stepsUnderWay{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

class WaitedStep {
 public:
  // Counted before `ending` is read: a handler that sets it after that
  // read sees the step and waits for it.
  WaitedStep() {
    stepsUnderWay.fetch_add(1);
    begun_ = !ending.load();
  }
  ~WaitedStep() { stepsUnderWay.fetch_sub(1); }
  WaitedStep(const WaitedStep&) = delete;
  WaitedStep& operator=(const WaitedStep&) = delete;
  // False where a signal is ending the process: the step is not taken.
  bool Begun() const noexcept { return begun_; }

 private:
  bool begun_;
};

extern "C" void OnEndingSignal(int sig, siginfo_t* info, void*) {
  if (finishOncePlaced && resultPlaced && !IsFault(sig, info)) return;
  ending.store(true);
  // The steps take microseconds (a removal tried again, some milliseconds);
  // should a file system hang in one, the process ends all the same after
  // a second.
  for (int waited = 0; stepsUnderWay.load() != 0 && waited < 10000; ++waited) {
    const timespec pause{0, 100000};
    ::nanosleep(&pause, nullptr);
  }
  for (SlotBlock* block = &firstSlots; block != nullptr; block = block->next.load()) {
    for (TempSlot& slot : block->slots) {
      const int folder = slot.folder.load();
      if (folder >= 0 && !slot.held.load()) ::unlinkat(folder, slot.name, 0);
    }
  }
  // End by the same signal, as if no handler had been there.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(sig, &byDefault, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  ForEachEndingSignal([&set](int sig) { sigaddset(&set, sig); });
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
  // `mode` as for open(2): the umask or the folder's default ACL applies.
  TempFile(int folder, mode_t mode) : folder_(folder) {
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
        // Made and registered with no signal in between on this thread,
        // and none made once a signal is ending the process.
        const HeldSignals held;
        const WaitedStep step;
        if (!step.Begun()) break;
        fd_ = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd_ >= 0) {
          std::memcpy(name_, name, sizeof name);
          active_ = true;
          slot_ = Register(folder, name_);
          resultPlaced = 0;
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
// A signal taken meanwhile on another thread waits for the trade to end,
// and once one is ending the process none begins (EWriteError, never
// reported: the process is ending).
class HeldSwap {
 public:
  explicit HeldSwap(TempFile& temp) : temp_(temp) {
    if (!step_.Begun()) throw EWriteError();
    temp_.Hold(true);
  }
  ~HeldSwap() { temp_.Hold(false); }
  HeldSwap(const HeldSwap&) = delete;
  HeldSwap& operator=(const HeldSwap&) = delete;

 private:
  HeldSignals signals_;
  WaitedStep step_;
  TempFile& temp_;
};

// Opens an existing output for writing with O_CREAT, as the shell's `>`
// does, so that the kernel's rules for files in sticky folders apply
// (fs.protected_regular, fs.protected_fifos), yet creates nothing: -1 with
// errno ENOENT where the name leads to no file.
int OpenExisting(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
#if defined(O_PATH)
  // Which file it is, first, without opening it: a FIFO would wait for a
  // reader before its rules were looked at.
  const Descriptor probe(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st;
  if (probe.get() < 0 || ::fstat(probe.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return ::open(path.c_str(), kFlags);
  // Where the probe arrived, with no link to follow: should the file go
  // meanwhile, a new one could only be made there.
  const std::string real = posix::PathOfDescriptor(probe.get());
  struct stat there;
  if (!real.empty() &&
      (::lstat(real.c_str(), &there) != 0 || there.st_dev != st.st_dev || there.st_ino != st.st_ino)) {
    errno = EAGAIN;  // it has no name of its own (removed meanwhile)
    return -1;
  }
  const int fd = real.empty() ? ::open(path.c_str(), kFlags | O_CREAT, 0)
                              : ::open(real.c_str(), kFlags | O_CREAT | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  struct stat now;
  if (::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return fd;
  // The name passed to another file in between. A file that this open
  // made (the user's, empty, with no permissions) is removed again.
  if (S_ISREG(now.st_mode) && now.st_uid == ::geteuid() && now.st_size == 0 && (now.st_mode & 07777) == 0) {
    const std::string made = posix::PathOfDescriptor(fd);
    if (!made.empty() && ::lstat(made.c_str(), &there) == 0 && there.st_ino == now.st_ino &&
        there.st_dev == now.st_dev)
      ::unlink(made.c_str());
  }
  ::close(fd);
  errno = EAGAIN;
  return -1;
#else
  return ::open(path.c_str(), kFlags);
#endif
}

// ---- changes to the input while it is replaced -----------------------------

// The system's own report of every change to a file from the moment it is
// started: a write, a truncation, new times or attributes, a link made or
// removed. Once the old file and the new one have traded places, its
// change time is the exchange's (the system stamps both files with it),
// so that it no longer tells whether the file changed just before; this
// does. Where the system offers no such report (no inotify, or its limits
// reached), Changed() is false and the checks by size and times are all.
class ChangeWatch {
 public:
  ChangeWatch() = default;
  ~ChangeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Watches the very file `file` has open.
  void Start(int file) {
#if defined(__linux__)
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    if (::inotify_add_watch(fd_, path, IN_MODIFY | IN_ATTRIB) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
#else
    (void)file;
#endif
  }
  // Whether a change has been reported since Start.
  bool Changed() {
#if defined(__linux__)
    if (fd_ < 0) return false;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != EAGAIN;  // none reported, or the report itself failed
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->mask & (IN_MODIFY | IN_ATTRIB | IN_Q_OVERFLOW)) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
#else
    return false;
#endif
  }

 private:
  int fd_ = -1;
};

// ---- what decides who may read the file ------------------------------------

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Kept by the system for the content, or granted by it: a new content does
// not inherit them, as it does not inherit set-user-ID. File capabilities,
// and the integrity measurements that the kernel writes itself.
bool Dropped(const std::string& name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm";
}

// ACLs and security labels: without them the file would not be guarded as
// it was.
bool GuardsAccess(const std::string& name) {
  return name.compare(0, 7, "system.") == 0 || name.compare(0, 9, "security.") == 0;
}

// The names of a file's extended attributes (none where the file system
// keeps none); false where they cannot be read.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP || errno == ENOSYS;
    list.resize(static_cast<size_t>(n));
    n = ::flistxattr(fd, list.data(), list.size());
    if (n < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (n < 0) return false;
    for (size_t i = 0; i < static_cast<size_t>(n);) {
      const std::string name(list.data() + i);
      if (!name.empty()) names.push_back(name);
      i += name.size() + 1;
    }
    return true;
  }
  return false;
}

bool GetAttribute(int fd, const std::string& name, std::string& value) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n < 0 && errno == ERANGE) continue;
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    return true;
  }
  return false;
}

// Copies the extended attributes of `from` onto `to`, and takes from `to`
// an ACL that `from` has not (one that a folder's default gives every new
// file). False where one that guards access cannot be kept; an ACL cannot
// be where the group is not (its entry for the owning group would then
// speak for another group). Others are kept where they can be.
bool CopyAttributes(int from, int to, bool groupKept) {
  std::vector<std::string> old;
  std::vector<std::string> made;
  if (!ListAttributes(from, old) || !ListAttributes(to, made)) return false;
  for (const std::string& name : old) {
    if (Dropped(name)) continue;
    if (name == kAccessAcl && !groupKept) return false;
    std::string value;
    if (!GetAttribute(from, name, value)) {
      if (GuardsAccess(name)) return false;
      continue;
    }
    std::string present;
    if (GetAttribute(to, name, present) && present == value) continue;  // a label the system gave it
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && GuardsAccess(name)) return false;
  }
  return std::find(made.begin(), made.end(), kAccessAcl) == made.end() ||
         std::find(old.begin(), old.end(), kAccessAcl) != old.end() || ::fremovexattr(to, kAccessAcl) == 0 ||
         errno == ENODATA;
}

// Gives the new file the old one's owner and group where the system allows
// (root), else at least the group, its permission bits less set-user-ID
// and set-group-ID, and its extended attributes. False where it would be
// open to someone the old file was not.
bool TakeOver(int from, const struct stat& st, int to) {
  if (::fchown(to, st.st_uid, st.st_gid) != 0) (void)::fchown(to, static_cast<uid_t>(-1), st.st_gid);
  struct stat made;
  if (::fstat(to, &made) != 0) return false;
  const bool groupKept = made.st_gid == st.st_gid;
  if (!CopyAttributes(from, to, groupKept)) return false;
  mode_t mode = st.st_mode & 01777;
  if (!groupKept) {
    // The new group's members were others to the old file, and the old
    // group's members now are: each class gets what both had.
    const mode_t both = (mode >> 3) & mode & 07;
    mode = (mode & ~mode_t{077}) | (both << 3) | both;
  }
  (void)::fchmod(to, mode);  // where it fails, the file stays the user's alone
  return true;
}

// The folder part of a path ("." for none) and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string("."), path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool SameFileAt(int folder, const std::string& base, const FileIdentity& id) {
  struct stat st;
  return ::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id.SameFile(posix::IdentityOf(st));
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

// What was ignored when the program started (nohup) stays ignored, and a
// handler already there (a sanitizer's, the host's of a library) stays.
bool LeftToDefault(int sig) {
  struct sigaction old {};
  return ::sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

void PrepareForWriting() {
  static const bool prepared = [] {
    if (LeftToDefault(SIGXFSZ)) ::signal(SIGXFSZ, SIG_IGN);
    const sigset_t ending = EndingSignals();
    ForEachEndingSignal([&ending](int sig) {
      if (!LeftToDefault(sig)) return;
      struct sigaction sa {};
      sa.sa_sigaction = OnEndingSignal;
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
      sa.sa_mask = ending;
      ::sigaction(sig, &sa, nullptr);
    });
    return true;
  }();
  (void)prepared;
}

}  // namespace posix

void LetTheRunFinishOnceSaved() { finishOncePlaced = 1; }

// The save's state from the checks before the first byte to the rename.
struct PosixSaver final : FileSaver::State {
  FileName name;
  FileIdentity input;
  int out = -1;  // where the bytes go: the temporary file, or the output itself
  Descriptor target{-1};
  struct stat st {};
  bool existing = false;
  FileIdentity old;
  bool inPlace = false;
  ChangeWatch changes;  // to the input, compressed in place
  Descriptor folder{-1};
  std::string folderPath;
  std::string base;
  std::unique_ptr<TempFile> temp;

  // Where the temporary file is, as the user can find it.
  std::string TemporaryPath() const {
    return folderPath == "." ? temp->name() : (folderPath == "/" ? "/" : folderPath + "/") + temp->name();
  }
  void SwapBack();
  void RemoveOldContent();

  PosixSaver(FileName n, FileIdentity in) : name(std::move(n)), input(std::move(in)) {}
  void Open() override;
  void Finish() override;
  bool Write(const uint8_t* data, int64_t size) override { return posix::WriteAll(out, data, size); }
  bool WriteAt(int64_t offset, const uint8_t* data, int64_t size) override;
};

void PosixSaver::Open() {
  posix::PrepareForWriting();
  const std::string path = ResolveFileName(name, false);
  if (path.empty()) throw EFCreateError(name.shown);

  // A descriptor the program was given, named as one (/dev/stdout,
  // /dev/fd/N), is written where it stands. A regular file's own name is
  // saved as every regular file is, whatever descriptors are open on it:
  // written in place, `tovra -q log >> log` would append the result to the
  // very file it replaces.
  const int alias = posix::DescriptorAlias(path);
  if (alias >= 0) {
    const int flags = ::fcntl(alias, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) throw EFCreateError(name.shown);
    out = alias;
    direct = true;
    return;
  }

  // Opening for writing asks the system whether the user may write the
  // file, following links only where it would.
  target = Descriptor(OpenExisting(path));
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
    real = posix::PathOfDescriptor(target.get());
  }
  const auto split = SplitPath(real.empty() ? path : real);
  base = split.second;
  if (base.empty()) throw EFCreateError(name.shown);

  // Replacing the input itself: it must be as it was read, and still be
  // the file the name led to. Every change from here on is reported.
  inPlace = input.known && (input.path == path || input.SameFile(old));
  if (inPlace) {
    changes.Start(target.get());
    struct stat now;
    if (::fstat(target.get(), &now) != 0 || !input.SameState(posix::IdentityOf(now))) throw EReadError();
  }

  folderPath = split.first;
  folder = Descriptor(::open(split.first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw EFCreateError(name.shown);
  if (existing && !SameFileAt(folder.get(), base, old)) throw EFCreateError(name.shown);

  try {
    // A new name gets what the shell's redirection would give it.
    temp = std::make_unique<TempFile>(folder.get(), existing ? 0600 : 0666);
  } catch (const TempFile::EFCreateErrorPending&) {
    throw EFCreateError(name.shown);
  }
  if (existing && !TakeOver(target.get(), st, temp->fd())) throw EFCreateError(name.shown);
  out = temp->fd();
}

void PosixSaver::Finish() {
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
    // The input is checked in full right before the exchange, which is
    // itself a change, and after it by what the exchange leaves as it was
    // and by the changes reported since the save began.
    struct stat before;
    if (inPlace && (::fstatat(folder.get(), base.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !input.SameState(posix::IdentityOf(before)) || changes.Changed()))
      throw EReadError();
    if (RenameAt(folder.get(), temp->name(), base.c_str(), RENAME_EXCHANGE) == 0) {
      // The old file now has the temporary name: it must be the one checked.
      struct stat now;
      const bool same = ::fstatat(folder.get(), temp->name(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (inPlace ? input.SameContent(posix::IdentityOf(now)) && !changes.Changed()
                                 : old.SameFile(posix::IdentityOf(now)));
      if (!same) {
        SwapBack();
        if (inPlace) throw EReadError();
        throw EFCreateError(name.shown);
      }
      resultPlaced = 1;
      RemoveOldContent();
    } else {
      if (errno != EINVAL && errno != ENOSYS) throw EFCreateError(name.shown);
      // The file system cannot exchange: check, then rename at once. A
      // change between the two is not seen; the old file is gone once
      // renamed over.
      struct stat now;
      const bool same = ::fstatat(folder.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        (inPlace ? input.SameState(posix::IdentityOf(now)) && !changes.Changed()
                                 : old.SameFile(posix::IdentityOf(now)));
      if (!same) {
        if (inPlace) throw EReadError();
        throw EFCreateError(name.shown);
      }
      if (::renameat(folder.get(), temp->name(), folder.get(), base.c_str()) != 0)
        throw EFCreateError(name.shown);
      resultPlaced = 1;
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
    resultPlaced = 1;
    temp->Forget();
  }
  ::fsync(folder.get());  // the rename itself lasts
}

// Tries a call that the system may fail once for a passing reason (an
// I/O error of the disk or network): three times, a little apart. `call`
// gives true where it succeeded.
template <typename Call>
bool Retried(Call call) {
  for (int attempt = 0;; ++attempt) {
    if (call()) return true;
    if (attempt == 2) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << (2 * attempt)));
  }
}

// The old file, which changed meanwhile, goes back in place (where the
// result was removed meanwhile, into the empty name); the result is then
// removed with the temporary name. Where it cannot go back, it is left
// under the temporary name and the failure says so: nothing removes it.
void PosixSaver::SwapBack() {
  if (Retried([this] {
        return RenameAt(folder.get(), temp->name(), base.c_str(), RENAME_EXCHANGE) == 0 ||
               (errno == ENOENT && RenameAt(folder.get(), temp->name(), base.c_str(), RENAME_NOREPLACE) == 0);
      }))
    return;
  const int reason = errno;
  temp->Forget();
  errno = reason;
  throw EFRenameError(TemporaryPath(), name.shown);
}

// What the exchange left under the temporary name is the old content: its
// removal is tried again where it fails, and a failure to remove it is
// reported (the result is in place all the same).
void PosixSaver::RemoveOldContent() {
  if (Retried([this] { return ::unlinkat(folder.get(), temp->name(), 0) == 0 || errno == ENOENT; })) {
    temp->Forget();
    return;
  }
  const int reason = errno;
  temp->Forget();
  ::fsync(folder.get());  // the result's place lasts all the same
  errno = reason;
  throw EFRemoveError(TemporaryPath(), name.shown);
}

bool PosixSaver::WriteAt(int64_t offset, const uint8_t* data, int64_t size) {
  const uint8_t* p = data;
  while (size > 0) {
    const ssize_t w = ::pwrite(out, p, static_cast<size_t>(size), offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    size -= w;
    offset += w;
  }
  return true;
}

std::unique_ptr<FileSaver::State> FileSaver::State::Make(const FileName& name, const FileIdentity& input) {
  return std::make_unique<PosixSaver>(name, input);
}

}  // namespace tovra
