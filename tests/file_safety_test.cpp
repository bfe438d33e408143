// End-to-end: what becomes of the user's files in the situations where a
// careless tool loses them. In each case the exact report and status, the
// bytes of every file afterwards and what is left in the folder (no
// temporary file). Cases that need root (a small file system of their own,
// a file of another user, the kernel's protection of links and of sticky
// folders, access tried as another user) skip elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "tool_runner.h"

namespace tovra::test {
namespace {

namespace fs = std::filesystem;

// A run without -q is expected to print the banner line, then kBar, kStars and a line end; a
// successful run with -q prints nothing.
const std::string kBar = "Progress: [                                                  ]";
const std::string kStars(50, '*');
constexpr uid_t kOtherUser = 12345;  // owns files that are neither root's nor the tool's

// Takes the low byte of each draw. The standard fixes the output of mt19937, so one seed gives the
// same bytes on every machine and expected results can be worked out from them.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Level 0's stream, made here: the header, then groups of a flag byte and
// eight literals.
std::string LiteralStream(const std::string& data) {
  // Four bytes are reserved for the header and filled in last, once the payload's length is known.
  // Empty data therefore gives four zero bytes.
  std::string s(4, '\0');
  for (size_t i = 0; i < data.size(); i += 8) {
    const size_t k = std::min<size_t>(8, data.size() - i);
    // One set bit per literal, from the low end: a full group of 8 gives 0xFF, a last group of 3
    // gives 0x07.
    s += static_cast<char>((1u << k) - 1);
    s.append(data, i, k);
  }
  // The length leaves out the header itself and is stored low byte first. For 300000 bytes of data
  // there are 37500 flag bytes, so the payload is 337500 = 0x0005265C, stored as 5C 26 05 00.
  const uint32_t payload = static_cast<uint32_t>(s.size() - 4);
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(payload >> (8 * i));
  return s;
}

const std::string kText = "The river runs by the mill; the mill runs by the river.\n";
// At level 0 this becomes 4 + 37500 + 300000 = 337504 bytes. The cases with a file-size limit or a
// small disk choose their limits around these sizes.
const std::string kNoise = RandomBytes(300000, 7);  // grows when compressed

// ---- extended attributes, through the system calls alone --------------------

// A POSIX ACL as the kernel keeps it in system.posix_acl_access (and
// system.posix_acl_default): version 2, then per entry a 16-bit tag, 16-bit
// permissions and a 32-bit id, little-endian, in the order of their tags.
enum AclTag : uint16_t {
  kOwner = 0x01,
  kNamedUser = 0x02,
  kOwningGroup = 0x04,
  kMask = 0x10,
  kOthers = 0x20
};
struct AclEntry {
  AclTag tag;
  uint16_t permissions;
  uint32_t id = 0xFFFFFFFF;  // none, for the entries of the owner, owning group, mask and others
};

std::string Acl(std::initializer_list<AclEntry> entries) {
  std::string s;
  auto put = [&s](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return s;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr uid_t kAllowedUser = 1234;  // named in the ACLs below

// 0640 made finer: user 1234 may read although neither owner nor in the
// group; nobody may not although in the group (nogroup).
const std::string kGuardingAcl = Acl({{kOwner, 6},
                                      {kNamedUser, 4, kAllowedUser},
                                      {kNamedUser, 0, kNobody},
                                      {kOwningGroup, 4},
                                      {kMask, 4},
                                      {kOthers, 0}});

std::optional<std::string> Attribute(const fs::path& p, const char* name) {
  std::string value(65536, '\0');
  const ssize_t n = ::lgetxattr(p.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<size_t>(n));
  return value;
}

// Sets it, or skips the test where the file system keeps no such attribute.
void SetAttribute(const fs::path& p, const char* name, const std::string& value) {
  if (::setxattr(p.c_str(), name, value.data(), value.size(), 0) == 0) return;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) GTEST_SKIP() << p.parent_path() << " keeps no " << name;
  FAIL() << "setxattr " << name << ": errno " << errno;
}

// Whether the user with this id (and group) may open the file for reading.
bool CanRead(const fs::path& p, uid_t uid, gid_t gid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::open(p.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "could not become user " << uid;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The file is guarded as kGuardingAcl made it, with its user attribute.
void ExpectGuardedAsBefore(const fs::path& p) {
  EXPECT_EQ(Attribute(p, kAccessAcl), kGuardingAcl);
  EXPECT_EQ(Attribute(p, "user.note"), "kept");
  EXPECT_EQ(StatOf(p).st_mode & 07777, 0640u);
  if (!RunningAsRoot()) return;
  EXPECT_TRUE(CanRead(p, kAllowedUser, kAllowedUser));
  EXPECT_FALSE(CanRead(p, kNobody, kNobody));
}

// What the folder holds: each entry by its path, with a file's bytes, or
// what else it is.
using Tree = std::map<std::string, std::string>;

// The same, short enough to read in a failure: long contents by their size
// and a hash.
std::map<std::string, std::string> Summary(const Tree& tree) {
  // Both sides of a comparison go through this function, so long contents count as equal when size
  // and hash agree. The hash is never compared with a stored value.
  std::map<std::string, std::string> s;
  for (const auto& [name, content] : tree) {
    if (content.size() <= 64) {
      s[name] = content;
    } else {
      uint64_t h = 1469598103934665603ull;
      for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
      s[name] = std::to_string(content.size()) + " bytes, hash " + std::to_string(h);
    }
  }
  return s;
}

class Safety : public ToolTest {
 protected:
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    for (const auto& [name, before] : sysctlsBefore_) WriteFile("/proc/sys/fs/" + name, before);
    if (releaseFifo_) releaseFifo_();
    if (helper_.joinable()) helper_.join();
    ToolTest::TearDown();
  }

 public:
  const fs::path& Dir() const { return dir_; }

  // The mode is set after the file is written, so the umask has no say in it and a read-only mode
  // does not get in the way of writing the content.
  void Make(const std::string& rel, const std::string& content, fs::perms mode = fs::perms(0644)) {
    WriteFile(dir_ / rel, content);
    fs::permissions(dir_ / rel, mode);
  }

  // The program's own stream for `data`, made in a folder of its own.
  static std::string Packed(const std::string& data, const std::string& level = "-c2") {
    // Kept apart from the test's own folder, so that these files never show up in Contents(). The
    // process id keeps test processes running side by side from sharing it.
    const fs::path scratch = fs::temp_directory_path() / ("tovra-safety-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    WriteFile(scratch / "T", data);
    const RunResult r = RunTool({level, "-q", "t", "p"}, scratch);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string p = FileText(scratch / "P");
    fs::remove_all(scratch);
    return p;
  }

  // A small file system of its own at `rel`.
  void MountTmpfs(const std::string& rel, const std::string& options) {
    fs::create_directories(dir_ / rel);
    // A failed ASSERT leaves only this function, not the setup that called it; the test body looks
    // at HasFatalFailure() after the setup for that reason.
    ASSERT_EQ(::mount("tmpfs", (dir_ / rel).c_str(), "tmpfs", 0, options.c_str()), 0) << errno;
    // Recorded only once the mount has succeeded, so TearDown does not try to detach something
    // that was never mounted.
    mounts_.push_back((dir_ / rel).string());
    // This acts on the root of the new file system, which now covers the folder made above. By
    // default tmpfs makes that root writable by everyone.
    fs::permissions(dir_ / rel, fs::perms(0755));
  }

  void ProtectLinks() { Protect("protected_symlinks", "1"); }

  // Sets the kernel's fs.<name> for the test, or skips it where that may
  // not be done.
  void Protect(const std::string& name, const std::string& value) {
    const std::string path = "/proc/sys/fs/" + name;
    const std::string before = FileText(path);
    if (before.empty()) GTEST_SKIP() << "no fs." << name;
    sysctlsBefore_.emplace_back(name, before);
    WriteFile(path, value);
    if (FileText(path) != value + "\n") GTEST_SKIP() << "fs." << name << " cannot be set here";
  }

  // A named pipe that a helper fills with `data` once the program opens it.
  void FifoWithContent(const std::string& rel, const std::string& data) {
    const std::string path = (dir_ / rel).string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Opening a pipe for writing blocks until a reader opens it, hence the thread. The path and
    // data are captured by copy because the thread outlives this call.
    helper_ = std::thread([path, data] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      ssize_t unused = ::write(fd, data.data(), data.size());
      (void)unused;
      ::close(fd);
    });
    // Should the program never open it, the helper is let go.
    releaseFifo_ = [path] { ::close(::open(path.c_str(), O_RDONLY | O_NONBLOCK)); };
  }

  // A named pipe whose helper keeps what the program writes into it.
  void FifoThatReads(const std::string& rel) {
    const std::string path = (dir_ / rel).string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    helper_ = std::thread([this, path] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) return;
      // Runs until the writing end is closed. The field is written on the helper's thread, so it
      // may be read only after the join in FifoRead().
      fifoRead_ = ReadAll(fd);
      ::close(fd);
    });
    // Gives a helper still waiting in open() a writer that closes at once, so it reads nothing and
    // ends. If the helper has already finished, there is no reader, the non-blocking open fails,
    // and close() merely gets an invalid descriptor.
    releaseFifo_ = [path] { ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK)); };
  }

  // The program's standard output is to be this file, opened to append
  // (`>> file`), or for reading and writing from its start (`1<> file`).
  void AppendStandardOutputTo(const std::string& rel, int flags = O_WRONLY | O_APPEND) {
    stdoutFile_ = dir_ / rel;
    stdoutFlags_ = flags;
  }
  void ReadAndWriteStandardOutputOn(const std::string& rel) { AppendStandardOutputTo(rel, O_RDWR); }
  const fs::path& StandardOutputFile() const { return stdoutFile_; }
  int StandardOutputFlags() const { return stdoutFlags_; }
  // The program's standard error is to be this file, opened to append.
  void AppendStandardErrorTo(const std::string& rel) { stderrFile_ = dir_ / rel; }
  const fs::path& StandardErrorFile() const { return stderrFile_; }

  // Called once the program has ended. If the program never opened the pipe, the release lets the
  // helper end with nothing read, so the comparison fails instead of the test hanging. The release
  // function is then cleared so that TearDown does not run it again.
  std::string FifoRead() {
    if (releaseFifo_) releaseFifo_();
    releaseFifo_ = nullptr;
    if (helper_.joinable()) helper_.join();
    return fifoRead_;
  }

  Tree Contents() const {
    Tree t;
    Collect(dir_, t);
    return t;
  }

 private:
  // Links are not followed: the kernel may refuse to follow them.
  void Collect(const fs::path& folder, Tree& t) const {
    for (const auto& e : fs::directory_iterator(folder)) {
      // Relative to the test's folder rather than to the one being listed, so nested entries get
      // keys such as "RO/F".
      const std::string rel = e.path().lexically_relative(dir_).string();
      const auto status = fs::symlink_status(e.path());
      if (fs::is_symlink(status)) {
        t[rel] = "<link " + fs::read_symlink(e.path()).string() + ">";
      } else if (fs::is_directory(status)) {
        t[rel] = "<folder>";
        Collect(e.path(), t);
      } else if (fs::is_fifo(status)) {
        // Only marked, not read: opening a pipe that has no writer would block the test.
        t[rel] = "<fifo>";
      } else {
        t[rel] = FileText(e.path());
      }
    }
  }

  std::vector<std::string> mounts_;
  std::vector<std::pair<std::string, std::string>> sysctlsBefore_;
  fs::path stdoutFile_;
  int stdoutFlags_ = 0;
  fs::path stderrFile_;
  std::thread helper_;
  std::function<void()> releaseFifo_;
  std::string fifoRead_;
};

// Cases marked Root are skipped, not failed, when the tests run as another user.
enum class Needs { Nothing, Root };

struct Case {
  const char* name;
  Needs needs;
  std::function<void(Safety&)> setup;
  std::vector<std::string> args;
  std::function<void(RunOptions&)> options;  // may be empty
  int status;
  std::function<std::string()> out;  // the masked standard output
  std::function<Tree(Safety&)> after;
  std::function<void(Safety&)> verify;  // what else must hold; may be empty
  std::function<std::string()> err{};   // the standard error; empty where unset
};

// Google Test finds this by its argument type and uses it in messages; without it, it would dump
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FileSafety : public Safety, public ::testing::WithParamInterface<Case> {};

TEST_P(FileSafety, KeepsTheFiles) {
  const Case& c = GetParam();
  if (WindowsBuild()) GTEST_SKIP() << "POSIX files";
  if (c.needs == Needs::Root && !RunningAsRoot()) GTEST_SKIP() << "needs root";
  c.setup(*this);
  if (HasFatalFailure() || IsSkipped()) return;
  RunOptions o;
  if (c.options) c.options(o);
  const int log =
      StandardOutputFile().empty() ? -1 : ::open(StandardOutputFile().c_str(), StandardOutputFlags());
  if (log >= 0) {
    o.stdoutMode = Stdout::Given;
    o.stdoutDescriptor = log;
  }
  const int errors =
      StandardErrorFile().empty() ? -1 : ::open(StandardErrorFile().c_str(), O_WRONLY | O_APPEND);
  o.stderrDescriptor = errors;
  const RunResult r = Run(c.args, o);
  if (log >= 0) ::close(log);
  if (errors >= 0) ::close(errors);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(MaskAddress(r.out), c.out());
  EXPECT_EQ(MaskAddress(r.err), c.err ? c.err() : "");
  EXPECT_EQ(Summary(Contents()), Summary(c.after(*this)));
  if (c.verify) c.verify(*this);
}

std::string Nothing() { return ""; }
// Copies both strings into the closure, because the arguments are temporaries that are gone by the
// time the test calls it.
std::function<std::string()> Says(const std::string& cls, const std::string& message) {
  return [=] { return Report(cls, message); };
}

// 250 bytes of the 255 that the usual Linux file systems allow in a name. It must stand before
// kCases, which copies it while being initialized.
const std::string kLongName(250, 'l');  // a temporary name made from it would be too long
const std::string kLongUpper(250, 'L');

void Unprivileged(RunOptions& o) { o.unprivileged = true; }
void LogBefore(RunOptions& o) { o.stdoutBefore = "log\n"; }

// Expanding to standard output under another spelling, with the output
// redirected to append to a log: the log is added to, not replaced.
Case StandardOutputAs(const char* name, const std::string& spelling, const std::string& link = "") {
  return {name,
          Needs::Nothing,
          [link](Safety& t) {
            t.Make("PACKED", Safety::Packed(kText));
            if (!link.empty()) fs::create_symlink(link, t.Dir() / "OUT");
          },
          {"-d", "-q", "packed", spelling},
          LogBefore,
          0,
          [] { return "log\n" + kText; },
          [link](Safety&) {
            Tree tree{{"PACKED", Safety::Packed(kText)}};
            if (!link.empty()) tree["OUT"] = "<link " + link + ">";
            return tree;
          },
          nullptr};
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The console's text on the standard error, as it would have been on the
// standard output: the working line, the bar and its stars.
std::function<std::string()> Shows(const std::string& input, const std::string& output) {
  return [=] { return "Marrowen TOVRA v1.0 " + input + " -> " + output + "\r\n" + kBar + kStars + "\r\n"; };
}

// Compressing, not quietly, to standard output under another spelling:
// the standard output holds the stream and nothing else, which decodes;
// the working line and the bar go to the standard error.
Case ConsoleBesideData(const char* name, const std::string& spelling, const std::string& link = "") {
  return {name,
          Needs::Nothing,
          [link](Safety& t) {
            t.Make("IN", kText);
            if (!link.empty()) fs::create_symlink(link, t.Dir() / "OUT");
          },
          {"in", spelling},
          nullptr,
          0,
          [] { return Safety::Packed(kText); },
          [link](Safety&) {
            Tree tree{{"IN", kText}};
            if (!link.empty()) tree["OUT"] = "<link " + link + ">";
            return tree;
          },
          nullptr,
          Shows("IN", Upper(spelling))};
}

// A stream whose last reference stops after its first byte, its header
// true to its size.
std::string StreamEndingInsideAToken() {
  std::string s = LiteralStream(kText) + std::string("\x00\x01", 2);
  const auto payload = static_cast<uint32_t>(s.size() - 4);
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(payload >> (8 * i));
  return s;
}

// Nothing in the folder is owned by the folder's owner but the folder: a
// shared temporary folder where `cat secret > REPORT.TOV` is refused.
void StickyFolder(Safety& t, fs::perms mode) {
  fs::permissions(t.Dir(), mode);
  t.Make("SECRET", "secret", fs::perms(0600));
}

const Case kCases[] = {
    // ---- never rewritten in place --------------------------------------------
    {"in_place_size_limit_signal_ignored",
     Needs::Nothing,
     [](Safety& t) { t.Make(kLongName, kNoise); },
     {"-q", kLongName},
     [](RunOptions& o) { o.fileSizeLimit = 100 << 10; },
     1,
     Says("EWriteError", "Stream write error."),
     [](Safety&) {
       return Tree{{kLongName, kNoise}};
     },
     nullptr},
    {"in_place_size_limit_signal_default",
     Needs::Nothing,
     [](Safety& t) { t.Make(kLongName, kNoise); },
     {"-q", kLongName},
     [](RunOptions& o) {
       // 102400 bytes, well below the 300000 of the input, whose result is larger still, so the
       // save is bound to hit the limit.
       o.fileSizeLimit = 100 << 10;
       // Going over the limit raises SIGXFSZ, whose default action kills the process. The row
       // expects the same reported error and status 1 as when the signal is ignored.
       o.fileSizeSignalDefault = true;
     },
     1,
     Says("EWriteError", "Stream write error."),
     [](Safety&) {
       return Tree{{kLongName, kNoise}};
     },
     nullptr},
    {"long_name_is_replaced_whole",
     Needs::Nothing,
     [](Safety& t) { t.Make(kLongName, kNoise); },
     {"-c0", "-q", kLongName},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{kLongName, LiteralStream(kNoise)}};
     },
     nullptr},
    {"in_place_in_read_only_folder",
     Needs::Nothing,
     [](Safety& t) {
       fs::create_directory(t.Dir() / "RO");
       t.Make("RO/F", kText, fs::perms(0666));
       fs::permissions(t.Dir() / "RO", fs::perms(0555));
     },
     {"-q", "ro/f"},
     Unprivileged,
     1,
     Says("EFCreateError", "Cannot create file RO/F."),
     [](Safety&) {
       return Tree{{"RO", "<folder>"}, {"RO/F", kText}};
     },
     nullptr},
    {"in_place_without_free_inodes",
     Needs::Root,
     [](Safety& t) {
       t.MountTmpfs("FS", "size=4m,nr_inodes=2");  // the folder and the one file
       t.Make("FS/F", kText);
     },
     {"-q", "fs/f"},
     nullptr,
     1,
     Says("EFCreateError", "Cannot create file FS/F."),
     [](Safety&) {
       return Tree{{"FS", "<folder>"}, {"FS/F", kText}};
     },
     nullptr},
    {"in_place_on_a_full_disk",
     Needs::Root,
     [](Safety& t) {
       t.MountTmpfs("FS", "size=512k");  // the input fits, its result beside it does not
       t.Make("FS/F", kNoise);
     },
     {"-c0", "-q", "fs/f"},
     nullptr,
     1,
     Says("EWriteError", "Stream write error."),
     [](Safety&) {
       return Tree{{"FS", "<folder>"}, {"FS/F", kNoise}};
     },
     nullptr},

    // ---- cut streams -----------------------------------------------------------
    // A stream cut short (its payload shorter than its header says, its data
    // not that long either) fails before anything is replaced; what the
    // format keeps still decodes.
    {"cut_stream_keeps_an_existing_output",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("CUT.TOV", Safety::Packed(kNoise).substr(0, 100000));
       t.Make("EXIST", "existing");
     },
     {"-d", "-q", "cut.tov", "exist"},
     nullptr,
     1,
     Says("EReadError", "Stream read error."),
     [](Safety&) {
       return Tree{{"CUT.TOV", Safety::Packed(kNoise).substr(0, 100000)}, {"EXIST", "existing"}};
     },
     nullptr},
    {"cut_stream_decompressed_over_itself",
     Needs::Nothing,
     [](Safety& t) { t.Make("F.DEC", Safety::Packed(kText).substr(0, 20)); },
     {"-d", "-q", "f.dec"},
     nullptr,
     1,
     Says("EReadError", "Stream read error."),
     [](Safety&) {
       return Tree{{"F.DEC", Safety::Packed(kText).substr(0, 20)}};
     },
     nullptr},
    {"cut_stream_through_a_pipe",
     Needs::Nothing,
     [](Safety& t) { t.Make("EXIST", "existing"); },
     {"-d", "-q", "/dev/stdin", "exist"},
     [](RunOptions& o) { o.stdinData = Safety::Packed(kNoise).substr(0, 99999); },
     1,
     Says("EReadError", "Stream read error."),
     [](Safety&) {
       return Tree{{"EXIST", "existing"}};
     },
     nullptr},
    {"header_only_stream_of_a_cut_file",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("CUT", Safety::Packed(kText).substr(0, 4));
       t.Make("EXIST", "existing");
     },
     {"-d", "-q", "cut", "exist"},
     nullptr,
     1,
     Says("EReadError", "Stream read error."),
     [](Safety&) {
       return Tree{{"CUT", Safety::Packed(kText).substr(0, 4)}, {"EXIST", "existing"}};
     },
     nullptr},
    {"bytes_after_a_stream_decode_as_tokens",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("S", std::string("\x02\0\0\0\x01"
                               "ABC",
                               8));
     },
     {"-d", "-q", "s", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"S", std::string("\x02\0\0\0\x01"
                                     "ABC",
                                     8)},
                   {"OUT", std::string("A\0\0\0\0\0\0", 7)}};
     },
     nullptr},
    {"header_holding_the_datas_size_decodes",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("S", std::string("\x08\0\0\0\x03"
                               "AB\xEE\xF3",
                               9));
     },
     {"-d", "-q", "s", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"S", std::string("\x08\0\0\0\x03"
                                     "AB\xEE\xF3",
                                     9)},
                   {"OUT", "ABABABAB"}};
     },
     nullptr},
    {"stream_of_three_bytes_is_empty",
     Needs::Nothing,
     [](Safety& t) { t.Make("S", "abc"); },
     {"-d", "-q", "s", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"S", "abc"}, {"OUT", ""}};
     },
     nullptr},

    // ---- pipes and devices as input -----------------------------------------
    {"standard_input_pipe_compressed",
     Needs::Nothing,
     [](Safety&) {},
     {"-q", "/dev/stdin", "out"},
     [](RunOptions& o) { o.stdinData = kNoise; },
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"OUT", t.Packed(kNoise)}};
     },
     nullptr},
    {"standard_input_pipe_expanded",
     Needs::Nothing,
     [](Safety&) {},
     {"-d", "-q", "/dev/stdin", "out"},
     [](RunOptions& o) { o.stdinData = Safety::Packed(kText); },
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"OUT", kText}};
     },
     nullptr},
    {"named_pipe_input",
     Needs::Nothing,
     [](Safety& t) { t.FifoWithContent("PIPE", Safety::Packed(kText)); },
     {"-d", "-q", "pipe", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"PIPE", "<fifo>"}, {"OUT", kText}};
     },
     nullptr},

    // Files of the kernel's, whose size says 0 or a page whatever they
    // hold: read to their end.
    {"proc_file_is_read_to_its_end",
     Needs::Nothing,
     [](Safety&) {},
     {"-q", "/proc/version", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"OUT", Safety::Packed(FileText("/proc/version"))}};
     },
     [](Safety&) { EXPECT_GT(FileText("/proc/version").size(), 0u); }},
    {"sys_file_is_read_to_its_end",
     Needs::Nothing,
     [](Safety&) {},
     {"-q", "/sys/kernel/mm/transparent_hugepage/enabled", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"OUT", Safety::Packed(FileText("/sys/kernel/mm/transparent_hugepage/enabled"))}};
     },
     nullptr},
    // A long source is compressed as it comes, whether a scratch file can
    // be made or not: the same stream either way.
    {"long_pipe_through_a_scratch_file",
     Needs::Nothing,
     [](Safety&) {},
     {"-q", "/dev/stdin", "out"},
     [](RunOptions& o) { o.stdinData = kNoise + kNoise + kNoise + kNoise; },
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"OUT", t.Packed(kNoise + kNoise + kNoise + kNoise)}};
     },
     nullptr},
    {"long_pipe_with_no_scratch_file",
     Needs::Nothing,
     [](Safety&) {},
     {"-q", "/dev/stdin", "out"},
     [](RunOptions& o) {
       o.stdinData = kNoise + kNoise + kNoise + kNoise;
       o.environment = {{"TMPDIR", "/nonexistent"}};
     },
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"OUT", t.Packed(kNoise + kNoise + kNoise + kNoise)}};
     },
     nullptr},
    {"long_stream_piped_to_expand",
     Needs::Nothing,
     [](Safety&) {},
     {"-d", "-q", "/dev/stdin", "out"},
     [](RunOptions& o) { o.stdinData = Safety::Packed(kNoise + kNoise + kNoise + kNoise, "-c0"); },
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"OUT", kNoise + kNoise + kNoise + kNoise}};
     },
     nullptr},

    // ---- pipes and devices as output ----------------------------------------
    {"standard_output_redirected_to_append",
     Needs::Nothing,
     [](Safety& t) { t.Make("PACKED", Safety::Packed(kText)); },
     {"-d", "-q", "packed", "/dev/stdout"},
     [](RunOptions& o) { o.stdoutBefore = "log\n"; },
     0,
     [] { return "log\n" + kText; },
     [](Safety&) {
       return Tree{{"PACKED", Safety::Packed(kText)}};
     },
     nullptr},
    {"named_pipe_output",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("PACKED", Safety::Packed(kText));
       t.FifoThatReads("PIPE");
     },
     {"-d", "-q", "packed", "pipe"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"PACKED", Safety::Packed(kText)}, {"PIPE", "<fifo>"}};
     },
     [](Safety& t) { EXPECT_EQ(t.FifoRead(), kText); }},
    {"device_output_is_written_not_replaced",
     Needs::Nothing,
     [](Safety& t) { t.Make("IN", kText); },
     {"-q", "in", "/dev/null"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"IN", kText}};
     },
     [](Safety&) {
       struct stat st;
       ASSERT_EQ(::stat("/dev/null", &st), 0);
       EXPECT_TRUE(S_ISCHR(st.st_mode));
     }},

    // ---- write protection ----------------------------------------------------
    {"another_users_read_only_file",
     Needs::Root,
     [](Safety& t) {
       // With the folder open to everyone, the unprivileged user could remove or replace the file
       // through the folder's rights alone. Only the file's own mode 0444 speaks against it, and
       // the tool is expected to respect that.
       fs::permissions(t.Dir(), fs::perms(0777));
       t.Make("IN", kText);
       t.Make("PRECIOUS.DAT", "precious", fs::perms(0444));
       ASSERT_EQ(::chown((t.Dir() / "PRECIOUS.DAT").c_str(), kOtherUser, kOtherUser), 0);
     },
     {"-q", "in", "precious.dat"},
     Unprivileged,
     1,
     Says("EFCreateError", "Cannot create file PRECIOUS.DAT."),
     [](Safety&) {
       return Tree{{"IN", kText}, {"PRECIOUS.DAT", "precious"}};
     },
     [](Safety& t) {
       struct stat st;
       ASSERT_EQ(::stat((t.Dir() / "PRECIOUS.DAT").c_str(), &st), 0);
       EXPECT_EQ(st.st_uid, kOtherUser);
     }},
    {"own_write_protected_file_in_place",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("F", kText, fs::perms(0444));
       // As root, the file is handed to kNobody, so that the unprivileged run meets its own file;
       // otherwise the tester already owns it.
       if (RunningAsRoot()) {
         ASSERT_EQ(::chown((t.Dir() / "F").c_str(), kNobody, kNobody), 0);
       }
       fs::permissions(t.Dir(), fs::perms(0777));
     },
     {"-q", "f"},
     Unprivileged,
     1,
     Says("EFCreateError", "Cannot create file F."),
     [](Safety&) {
       return Tree{{"F", kText}};
     },
     nullptr},

    // ---- links ---------------------------------------------------------------
    {"link_planted_by_another_user_in_a_shared_folder",
     Needs::Root,
     [](Safety& t) {
       t.ProtectLinks();
       // The kernel's protection applies only in sticky folders that everyone can write to. There
       // it refuses to follow a link unless the link belongs to the follower or to the folder's
       // owner.
       fs::permissions(t.Dir(), fs::perms(01777));  // as a shared temporary folder
       t.Make("RIVER1", Safety::Packed(kText));
       t.Make("VICTIM", "victim", fs::perms(0666));
       fs::create_symlink("VICTIM", t.Dir() / "RIVER1.DEC");
       // lchown changes the link itself, where chown would change VICTIM. Owned by a third user,
       // the link is refused even to root.
       ASSERT_EQ(::lchown((t.Dir() / "RIVER1.DEC").c_str(), kOtherUser, kOtherUser), 0);
     },
     {"-d", "-q", "river1"},
     nullptr,
     1,
     Says("EFCreateError", "Cannot create file RIVER1.DEC."),
     [](Safety&) {
       return Tree{{"RIVER1", Safety::Packed(kText)}, {"VICTIM", "victim"}, {"RIVER1.DEC", "<link VICTIM>"}};
     },
     nullptr},
    {"link_that_leads_nowhere",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("IN", kText);
       // Writing through the link would create GONE, and a rename would replace the link; the
       // expected folder rules out both.
       fs::create_symlink("GONE", t.Dir() / "OUT");
     },
     {"-q", "in", "out"},
     nullptr,
     1,
     Says("EFCreateError", "Cannot create file OUT."),
     [](Safety&) {
       return Tree{{"IN", kText}, {"OUT", "<link GONE>"}};
     },
     nullptr},

    // ---- letter case ---------------------------------------------------------
    {"typed_name_wins_over_its_case_variant",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("notes.txt", "lower");
       t.Make("Notes.txt", "Capital");
     },
     {"notes.txt"},
     nullptr,
     0,
     [] { return "Marrowen TOVRA v1.0 NOTES.TXT -> NOTES.TXT\r\n" + kBar + kStars + "\r\n"; },
     [](Safety& t) {
       return Tree{{"notes.txt", t.Packed("lower")}, {"Notes.txt", "Capital"}};
     },
     nullptr},
    {"upper_cased_name_before_other_variants",
     Needs::Nothing,
     [](Safety& t) {
       // Neither file is spelled as typed, so the all-upper-case one is taken before any other
       // variant.
       t.Make("notes.txt", "lower");
       t.Make("NOTES.TXT", "upper");
     },
     {"-q", "Notes.txt"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"notes.txt", "lower"}, {"NOTES.TXT", t.Packed("upper")}};
     },
     nullptr},
    {"ambiguous_input",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("notes.txt", "lower");
       t.Make("Notes.txt", "Capital");
     },
     {"-q", "nOTES.txt"},
     nullptr,
     1,
     Says("EFOpenError", "Cannot open file NOTES.TXT."),
     [](Safety&) {
       return Tree{{"notes.txt", "lower"}, {"Notes.txt", "Capital"}};
     },
     nullptr},
    {"ambiguous_output_is_written_upper_cased",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("IN", kText);
       t.Make("out", "lower");
       t.Make("Out", "Capital");
     },
     {"-q", "in", "oUT"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       // For an output the same ambiguity is no error: a third file, OUT, is made and both
       // variants stay as they are.
       return Tree{{"IN", kText}, {"out", "lower"}, {"Out", "Capital"}, {"OUT", t.Packed(kText)}};
     },
     nullptr},

    // ---- names on the console --------------------------------------------------
    {"control_bytes_in_names_are_shown_as_question_marks",
     Needs::Nothing,
     [](Safety& t) { t.Make("\x1b]0;X\x07.TXT", kText); },
     {"\x1b]0;x\x07.txt"},
     nullptr,
     0,
     [] { return "Marrowen TOVRA v1.0 ?]0;X?.TXT -> ?]0;X?.TXT\r\n" + kBar + kStars + "\r\n"; },
     [](Safety& t) {
       return Tree{{"\x1b]0;X\x07.TXT", t.Packed(kText)}};
     },
     nullptr},
    {"control_bytes_in_a_quiet_failure_report",
     Needs::Nothing,
     [](Safety&) {},
     {"-q", "\x1b[2Jmissing\x7f"},
     nullptr,
     1,
     Says("EFOpenError", "Cannot open file ?[2JMISSING?."),
     [](Safety&) { return Tree{}; },
     nullptr},
    {"utf8_names_are_shown_as_they_are",
     Needs::Nothing,
     [](Safety& t) { t.Make("café.txt", kText); },
     {"café.txt"},
     nullptr,
     0,
     [] { return "Marrowen TOVRA v1.0 CAFé.TXT -> CAFé.TXT\r\n" + kBar + kStars + "\r\n"; },
     [](Safety& t) {
       return Tree{{"café.txt", t.Packed(kText)}};
     },
     nullptr},

    // ---- ACLs and extended attributes -----------------------------------------
    {"acl_and_attributes_kept_in_place",
     Needs::Root,
     [](Safety& t) {
       t.Make("F", kText, fs::perms(0640));
       ASSERT_EQ(::chown((t.Dir() / "F").c_str(), 0, kNobody), 0);  // nobody is in the group
       SetAttribute(t.Dir() / "F", kAccessAcl, kGuardingAcl);
       SetAttribute(t.Dir() / "F", "user.note", "kept");
     },
     {"-q", "f"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"F", t.Packed(kText)}};
     },
     [](Safety& t) {
       ExpectGuardedAsBefore(t.Dir() / "F");
       EXPECT_EQ(StatOf(t.Dir() / "F").st_gid, kNobody);
     }},
    {"acl_and_attributes_kept_expanding_over_a_file",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("PACKED", Safety::Packed(kText));
       t.Make("OUT", "old", fs::perms(0640));
       SetAttribute(t.Dir() / "OUT", kAccessAcl, kGuardingAcl);
       SetAttribute(t.Dir() / "OUT", "user.note", "kept");
     },
     {"-d", "-q", "packed", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"PACKED", Safety::Packed(kText)}, {"OUT", kText}};
     },
     [](Safety& t) { ExpectGuardedAsBefore(t.Dir() / "OUT"); }},
    {"acl_whose_group_cannot_be_kept_is_not_replaced",
     Needs::Root,
     [](Safety& t) {
       fs::permissions(t.Dir(), fs::perms(0777));
       t.Make("F", kText, fs::perms(0660));
       // The user's own file in a group the user is not in.
       ASSERT_EQ(::chown((t.Dir() / "F").c_str(), kNobody, 0), 0);
       SetAttribute(
           t.Dir() / "F", kAccessAcl,
           Acl({{kOwner, 6}, {kNamedUser, 4, kAllowedUser}, {kOwningGroup, 6}, {kMask, 6}, {kOthers, 0}}));
     },
     {"-q", "f"},
     Unprivileged,
     1,
     Says("EFCreateError", "Cannot create file F."),
     [](Safety&) {
       return Tree{{"F", kText}};
     },
     [](Safety& t) { EXPECT_TRUE(Attribute(t.Dir() / "F", kAccessAcl).has_value()); }},
    {"folders_default_acl_is_not_given_to_the_replacement",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("F", kText, fs::perms(0640));
       SetAttribute(
           t.Dir(), kDefaultAcl,
           Acl({{kOwner, 7}, {kNamedUser, 7, kAllowedUser}, {kOwningGroup, 5}, {kMask, 7}, {kOthers, 0}}));
     },
     {"-q", "f"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"F", t.Packed(kText)}};
     },
     [](Safety& t) {
       EXPECT_EQ(Attribute(t.Dir() / "F", kAccessAcl), std::nullopt);
       EXPECT_EQ(StatOf(t.Dir() / "F").st_mode & 07777, 0640u);
     }},

    // ---- who may read the result ----------------------------------------------
    {"new_file_gets_what_the_shells_redirection_would",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("IN", kText);
       SetAttribute(t.Dir(), kDefaultAcl, Acl({{kOwner, 6}, {kOwningGroup, 4}, {kOthers, 0}}));
     },
     {"-q", "in", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"IN", kText}, {"OUT", t.Packed(kText)}};
     },
     [](Safety& t) {
       const fs::path shell = t.Dir() / "SHELL";
       ::close(::open(shell.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
       EXPECT_EQ(StatOf(t.Dir() / "OUT").st_mode, StatOf(shell).st_mode);
       EXPECT_EQ(Attribute(t.Dir() / "OUT", kAccessAcl), Attribute(shell, kAccessAcl));
     }},
    {"group_that_cannot_be_kept_gives_no_one_more",
     Needs::Root,
     [](Safety& t) {
       fs::permissions(t.Dir(), fs::perms(0777));
       t.Make("F", kText, fs::perms(0604));  // the group shut out, others let read
       ASSERT_EQ(::chown((t.Dir() / "F").c_str(), kNobody, 0), 0);
     },
     {"-q", "f"},
     Unprivileged,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"F", t.Packed(kText)}};
     },
     [](Safety& t) {
       const struct stat st = StatOf(t.Dir() / "F");
       EXPECT_EQ(st.st_uid, kNobody);
       EXPECT_NE(st.st_gid, 0u);
       EXPECT_EQ(st.st_mode & 07777, 0600u);
       EXPECT_FALSE(CanRead(t.Dir() / "F", kAllowedUser, 0));  // a member of the old group
     }},
    {"sticky_folder_file_of_another_user_protected_regular",
     Needs::Root,
     [](Safety& t) {
       t.Protect("protected_regular", "2");
       StickyFolder(t, fs::perms(01777));
       t.Make("REPORT.TOV", "planted", fs::perms(0666));
       ASSERT_EQ(::chown((t.Dir() / "REPORT.TOV").c_str(), kOtherUser, kOtherUser), 0);
       ASSERT_LT(::open((t.Dir() / "REPORT.TOV").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666), 0)
           << "the kernel lets the shell write it";
     },
     {"-q", "secret", "report.tov"},
     nullptr,
     1,
     Says("EFCreateError", "Cannot create file REPORT.TOV."),
     [](Safety&) {
       return Tree{{"SECRET", "secret"}, {"REPORT.TOV", "planted"}};
     },
     [](Safety& t) { EXPECT_EQ(StatOf(t.Dir() / "REPORT.TOV").st_uid, kOtherUser); }},
    {"sticky_group_folder_fifo_of_another_user_protected_fifos",
     Needs::Root,
     [](Safety& t) {
       t.Protect("protected_fifos", "2");
       StickyFolder(t, fs::perms(01775));  // group-writable only: the stricter setting's case
       t.FifoThatReads("REPORT.TOV");
       ASSERT_EQ(::chown((t.Dir() / "REPORT.TOV").c_str(), kOtherUser, kOtherUser), 0);
       ASSERT_EQ(::chmod((t.Dir() / "REPORT.TOV").c_str(), 0666), 0);
     },
     {"-q", "secret", "report.tov"},
     nullptr,
     1,
     Says("EFCreateError", "Cannot create file REPORT.TOV."),
     [](Safety&) {
       return Tree{{"SECRET", "secret"}, {"REPORT.TOV", "<fifo>"}};
     },
     [](Safety& t) { EXPECT_EQ(t.FifoRead(), ""); }},
    {"sticky_folder_own_file_is_replaced",
     Needs::Root,
     [](Safety& t) {
       t.Protect("protected_regular", "2");
       StickyFolder(t, fs::perms(01777));
       t.Make("REPORT.TOV", "old");
     },
     {"-q", "secret", "report.tov"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"SECRET", "secret"}, {"REPORT.TOV", t.Packed("secret")}};
     },
     nullptr},

    // ---- standard output, however spelled ---------------------------------------
    StandardOutputAs("standard_output_with_a_doubled_slash", "/dev//stdout"),
    StandardOutputAs("standard_output_through_dot", "/dev/./stdout"),
    StandardOutputAs("standard_output_through_dot_dot", "/dev/../dev/stdout"),
    StandardOutputAs("standard_output_from_a_double_slash_root", "//dev/stdout"),
    StandardOutputAs("standard_output_as_dev_fd", "/dev/fd/1"),
    StandardOutputAs("standard_output_in_proc", "/proc/self/fd/1"),
    StandardOutputAs("standard_output_in_proc_thread_self", "/proc/thread-self/fd/1"),
    StandardOutputAs("standard_output_through_a_link", "out", "/dev/stdout"),
    StandardOutputAs("standard_output_through_a_link_into_proc", "out", "/proc/self/fd/1"),
    {"failure_report_goes_to_standard_error_when_the_output_is_standard_output",
     Needs::Nothing,
     [](Safety& t) { t.Make("BAD", StreamEndingInsideAToken()); },
     {"-d", "-q", "bad", "/dev/stdout"},
     LogBefore,
     1,
     [] { return std::string("log\n"); },
     [](Safety&) {
       return Tree{{"BAD", StreamEndingInsideAToken()}};
     },
     nullptr,
     Says("EReadError", "Stream read error.")},
    {"expanding_to_standard_output_shows_the_bar_on_standard_error",
     Needs::Nothing,
     [](Safety& t) { t.Make("PACKED", Safety::Packed(kNoise)); },
     {"-d", "packed", "/dev/stdout"},
     nullptr,
     0,
     [] { return kNoise; },
     [](Safety&) {
       return Tree{{"PACKED", Safety::Packed(kNoise)}};
     },
     nullptr,
     Shows("PACKED", "/DEV/STDOUT")},
    ConsoleBesideData("console_beside_data_on_dev_stdout", "/dev/stdout"),
    ConsoleBesideData("console_beside_data_with_a_doubled_slash", "/dev//stdout"),
    ConsoleBesideData("console_beside_data_through_dot", "/dev/./stdout"),
    ConsoleBesideData("console_beside_data_through_dot_dot", "/dev/../dev/stdout"),
    ConsoleBesideData("console_beside_data_from_a_double_slash_root", "//dev/stdout"),
    ConsoleBesideData("console_beside_data_as_dev_fd", "/dev/fd/1"),
    ConsoleBesideData("console_beside_data_in_proc", "/proc/self/fd/1"),
    ConsoleBesideData("console_beside_data_in_proc_thread_self", "/proc/thread-self/fd/1"),
    ConsoleBesideData("console_beside_data_in_lower_case", "/DEV/STDOUT"),
    ConsoleBesideData("console_beside_data_through_a_link", "out", "/dev/stdout"),
    ConsoleBesideData("console_beside_data_through_a_link_into_proc", "out", "/proc/self/fd/1"),
    ConsoleBesideData("console_beside_data_through_a_link_to_dev_fd", "out", "/dev/fd/1"),
    {"standard_error_as_the_output_keeps_the_console_on_standard_output",
     Needs::Nothing,
     [](Safety& t) { t.Make("IN", kText); },
     {"in", "/dev/stderr"},
     nullptr,
     0,
     Shows("IN", "/DEV/STDERR"),
     [](Safety&) {
       return Tree{{"IN", kText}};
     },
     nullptr,
     [] { return Safety::Packed(kText); }},

    // ---- a regular file's own name is never taken for a descriptor -------------
    // Whatever descriptors are open on it, it is saved as every regular file
    // is: a new file that takes its place whole.
    {"file_that_standard_output_appends_to_is_compressed_in_place",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("app.log", kText);
       t.AppendStandardOutputTo("app.log");
     },
     {"-q", "app.log"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"app.log", t.Packed(kText)}};
     },
     nullptr},
    {"hard_link_of_the_file_standard_output_appends_to_is_replaced",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("PACKED", Safety::Packed(kText));
       t.Make("LOG", "log\n");
       fs::create_hard_link(t.Dir() / "LOG", t.Dir() / "SAME");
       t.AppendStandardOutputTo("LOG");
     },
     {"-d", "-q", "packed", "same"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"PACKED", Safety::Packed(kText)}, {"LOG", "log\n"}, {"SAME", kText}};
     },
     nullptr},
    {"file_that_standard_output_reads_and_writes_from_its_start",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("S.TOV", Safety::Packed("short"));
       t.Make("SOME", kText + kText);  // longer than what replaces it
       t.ReadAndWriteStandardOutputOn("SOME");
     },
     {"-d", "-q", "s.tov", "some"},
     nullptr,
     0,
     Nothing,
     [](Safety&) {
       return Tree{{"S.TOV", Safety::Packed("short")}, {"SOME", "short"}};
     },
     nullptr},
    {"file_that_standard_error_appends_to",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("IN", kText);
       t.Make("OUT", "errors\n");
       t.AppendStandardErrorTo("OUT");
     },
     {"-q", "in", "out"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"IN", kText}, {"OUT", t.Packed(kText)}};
     },
     nullptr},

    // ---- times -------------------------------------------------------------------
    {"modification_time_is_the_time_of_the_save",
     Needs::Nothing,
     [](Safety& t) {
       t.Make("F", kText);
       const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001
       ASSERT_EQ(::utimensat(AT_FDCWD, (t.Dir() / "F").c_str(), times, 0), 0);
     },
     {"-q", "f"},
     nullptr,
     0,
     Nothing,
     [](Safety& t) {
       return Tree{{"F", t.Packed(kText)}};
     },
     [](Safety& t) {
       const auto age = std::chrono::system_clock::now() -
                        std::chrono::system_clock::from_time_t(StatOf(t.Dir() / "F").st_mtime);
       EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));
     }},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, FileSafety, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- a signal while the result is saved -------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  int64_t writtenBefore;        // bytes in the temporary file when the signal is sent
  bool ignoredAtStart = false;  // as under nohup: the run then goes on
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// Sends a signal to a running save once its temporary file has reached a given size.
class SignalDuringSave : public Safety, public ::testing::WithParamInterface<SignalCase> {};

// The first entry of the folder other than `except`, with its size.
bool TemporaryFile(const fs::path& dir, const std::string& except, int64_t& size) {
  // The folder changes while it is being listed. If a file vanishes before its size is read, the
  // error code makes the size count as 0 instead of throwing.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename() == except) continue;
    const auto n = fs::file_size(e.path(), ec);
    size = ec ? 0 : static_cast<int64_t>(n);
    return true;
  }
  return false;
}

TEST_P(SignalDuringSave, LeavesTheOldFileOrTheWholeResultAndNoTemporaryFile) {
  const SignalCase& c = GetParam();
  if (WindowsBuild()) GTEST_SKIP() << "POSIX signals";
  // Incompressible, so that the save is long: 72 MiB written at level 0.
  static const std::string data = RandomBytes(64 << 20, 11);
  static const std::string result = LiteralStream(data);
  WriteFile(dir_ / "BIG", data);
  RunOptions o;
  if (c.ignoredAtStart) o.ignoredSignal = c.signal;
#if defined(TOVRA_SANITIZED)
  // The sanitizers keep these for their own reports unless told otherwise.
  for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* before = std::getenv(variable);
    o.environment.emplace_back(variable, std::string(before != nullptr ? before : "") +
                                             ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
  }
#endif
  auto started = Start({"-c0", "-q", "big"}, o);
  ASSERT_GT(started->pid, 0);
  const pid_t pid = started->pid;
  bool sent = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    int64_t size = 0;
    if (TemporaryFile(dir_, "BIG", size) && size >= c.writtenBefore) {
      sent = ::kill(pid, c.signal) == 0;
      break;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
      break;  // it ended first
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const RunResult r = FinishTool(std::move(started));
  EXPECT_TRUE(sent) << "the save was not caught in time";
  const std::string big = FileText(dir_ / "BIG");
  EXPECT_TRUE(big == data || big == result) << "BIG holds " << big.size() << " bytes of neither";
  if (c.ignoredAtStart) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(big == result);
  }
  if (c.ignoredAtStart) return;
  EXPECT_EQ(r.status, 128 + c.signal);
  EXPECT_EQ(r.out, "");
  if (c.signal != SIGKILL) {
    EXPECT_EQ(Listing(), (std::vector<std::string>{"BIG"}));
    return;
  }
  // What a kill leaves never passes for a whole stream: until the real
  // header is written, the one in front is past the format's limit.
  const std::vector<std::string> left = Listing();
  ASSERT_EQ(left.size(), 2u);
  const std::string temporary = left[0] == "BIG" ? left[1] : left[0];
  EXPECT_EQ(FileText(dir_ / temporary).substr(0, 4), "\xFF\xFF\xFF\xFF");
  const RunResult expanded = Run({"-d", "-q", temporary, "expanded"});
  EXPECT_EQ(expanded.status, 1);
  EXPECT_EQ(MaskAddress(expanded.out), Report("EReadError", "Stream read error."));
  EXPECT_FALSE(fs::exists(dir_ / "EXPANDED"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SignalDuringSave,
    ::testing::Values(
        SignalCase{"interrupt_at_once", SIGINT, 0}, SignalCase{"interrupt_part_way", SIGINT, 24 << 20},
        SignalCase{"terminate_at_once", SIGTERM, 0}, SignalCase{"terminate_near_the_end", SIGTERM, 56 << 20},
        SignalCase{"hang_up_part_way", SIGHUP, 8 << 20},
        SignalCase{"hang_up_ignored_by_nohup", SIGHUP, 8 << 20, true},
        SignalCase{"kill_part_way", SIGKILL, 24 << 20},
        // every other signal whose default action ends the process
        SignalCase{"quit", SIGQUIT, 8 << 20}, SignalCase{"user_1", SIGUSR1, 8 << 20},
        SignalCase{"user_2", SIGUSR2, 8 << 20}, SignalCase{"alarm", SIGALRM, 8 << 20},
        SignalCase{"virtual_timer", SIGVTALRM, 8 << 20}, SignalCase{"profiling_timer", SIGPROF, 8 << 20},
        SignalCase{"cpu_time_limit", SIGXCPU, 8 << 20}, SignalCase{"power_failure", SIGPWR, 8 << 20},
        SignalCase{"power_failure_ignored_at_start", SIGPWR, 8 << 20, true},
        SignalCase{"io_possible", SIGIO, 8 << 20}, SignalCase{"stack_fault", SIGSTKFLT, 8 << 20},
        SignalCase{"real_time_first", SIGRTMIN, 8 << 20},
        SignalCase{"real_time_third", SIGRTMIN + 2, 8 << 20}, SignalCase{"real_time_last", SIGRTMAX, 8 << 20},
        SignalCase{"trap", SIGTRAP, 8 << 20}, SignalCase{"abort", SIGABRT, 8 << 20},
        SignalCase{"bus_error", SIGBUS, 8 << 20}, SignalCase{"segmentation_fault", SIGSEGV, 8 << 20},
        SignalCase{"illegal_instruction", SIGILL, 8 << 20}, SignalCase{"arithmetic_fault", SIGFPE, 8 << 20},
        SignalCase{"bad_system_call", SIGSYS, 8 << 20}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// ---- a signal once the result is in place --------------------------------------------

struct LateSignal {
  const char* name;
  int signal;
};

void PrintTo(const LateSignal& c, std::ostream* os) { *os << c.name; }

class SignalAfterTheSave : public Safety, public ::testing::WithParamInterface<LateSignal> {};

// The run is held in its last write to the console, after the save, by a
// full pipe; the signal then comes, and the pipe is emptied.
TEST_P(SignalAfterTheSave, LetsTheRunFinish) {
  const int sig = GetParam().signal;
  if (WindowsBuild()) GTEST_SKIP() << "POSIX signals";
  const std::string data = RandomBytes(4 << 20, 3);
  WriteFile(dir_ / "BIG", data);
  const ino_t before = StatOf(dir_ / "BIG").st_ino;
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // Room for the console text written while the work goes on (the working
  // line, the bar and each star as it is drawn), none for the line end.
  const std::string shown = "Marrowen TOVRA v1.0 BIG -> BIG\r\n" + kBar + kStars;
  const int capacity = ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, static_cast<int>(shown.size()));
  const std::string filler(static_cast<size_t>(capacity) - shown.size(), 'x');
  ASSERT_EQ(::write(pipe[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  RunOptions o;
  o.stdoutMode = Stdout::Given;
  o.stdoutDescriptor = pipe[1];
  auto started = Start({"-c0", "big"}, o);
  ::close(pipe[1]);
  ASSERT_GT(started->pid, 0);
  bool placed = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !placed && std::chrono::steady_clock::now() < until;) {
    struct stat st {};
    placed = ::stat((dir_ / "BIG").c_str(), &st) == 0 && st.st_ino != before && Listing().size() == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(placed) << "the result never took the file's place";
  ASSERT_EQ(::kill(started->pid, sig), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string console = ReadAll(pipe[0]);
  ::close(pipe[0]);
  const RunResult r = FinishTool(std::move(started));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(console.substr(std::min(filler.size(), console.size())), shown + "\r\n");
  EXPECT_TRUE(FileText(dir_ / "BIG") == LiteralStream(data));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"BIG"}));
}

INSTANTIATE_TEST_SUITE_P(Cli, SignalAfterTheSave,
                         ::testing::Values(LateSignal{"terminate", SIGTERM}, LateSignal{"interrupt", SIGINT},
                                           LateSignal{"hang_up", SIGHUP}, LateSignal{"power_failure", SIGPWR},
                                           LateSignal{"real_time", SIGRTMIN}),
                         [](const ::testing::TestParamInfo<LateSignal>& i) {
                           return std::string(i.param.name);
                         });

// ---- an input that changes while it is compressed in place ----------------------------

struct ChangeCase {
  const char* name;
  // Changes the file at `path` and returns what it then holds.
  std::function<std::string(const fs::path& path)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedInput : public Safety, public ::testing::WithParamInterface<ChangeCase> {};

// Whether the process has `file` open.
bool HasOpen(pid_t pid, const fs::path& file) {
  // Each entry in /proc/<pid>/fd is a link to the open file. The kernel gives the path with links
  // resolved, so `file` must be absolute and free of links to match.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor may be closed between the listing and this read; the path then comes back empty
    // and does not match.
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec) == file) return true;
  }
  return false;
}

TEST_P(ChangedInput, IsLeftAsItNowIs) {
  const ChangeCase& c = GetParam();
  static const std::string data = RandomBytes(24 << 20, 5);  // long enough to change it meanwhile
  const fs::path file = dir_ / "GROW";
  WriteFile(file, data);
  RunOptions o;
  o.threads = "1";  // so that the change comes while it works
  auto started = Start({"-c1", "-q", "grow"}, o);
  ASSERT_GT(started->pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!HasOpen(started->pid, file) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  const std::string now = c.change(file);
  const RunResult r = FinishTool(std::move(started));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EReadError", "Stream read error."));
  const std::string after = FileText(file);
  EXPECT_TRUE(after == now) << "the file holds " << after.size() << " bytes, not the " << now.size()
                            << " it was changed to";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"GROW"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ChangedInput,
    ::testing::Values(ChangeCase{"grows",
                                 [](const fs::path& p) {
                                   std::ofstream(p, std::ios::binary | std::ios::app) << "appended";
                                   return FileText(p);
                                 }},
                      ChangeCase{"is_replaced",
                                 [](const fs::path& p) {
                                   WriteFile(p.string() + ".NEW", "new content");
                                   fs::rename(p.string() + ".NEW", p);
                                   return std::string("new content");
                                 }},
                      ChangeCase{"is_rewritten_with_its_time_put_back",
                                 [](const fs::path& p) {
                                   const struct stat st = StatOf(p);
                                   // On a later tick of the file system's clock.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   {
                                     std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
                                     f.seekp(1000);
                                     f << "rewritten";
                                   }
                                   const timespec times[2] = {st.st_atim, st.st_mtim};
                                   EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
                                   EXPECT_EQ(StatOf(p).st_size, st.st_size);
                                   return FileText(p);
                                 }}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// ---- the moments around the exchange, widened with strace ------------------------
//
// strace's fault injection holds the program in the exchange (before it or
// after it) or fails the removal of the old content, so that what happens
// in those microseconds can be made to happen every time.

// strace, where it is installed and may trace here; empty otherwise.
std::string Strace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (::access(path, X_OK) != 0) continue;
    const std::string check = std::string(path) + " -o /dev/null true 2>/dev/null";
    if (std::system(check.c_str()) == 0) return path;
  }
  return "";
}

// Runs the program under strace with `arguments`.
void TraceWith(RunOptions& o, const std::string& strace, const std::vector<std::string>& arguments) {
  o.tracer = {strace, "-o", "/dev/null"};
  o.tracer.insert(o.tracer.end(), arguments.begin(), arguments.end());
#if defined(TOVRA_SANITIZED)
  // The leak checker cannot work under a tracer, and says so by failing.
  const char* before = std::getenv("ASAN_OPTIONS");
  o.environment.emplace_back("ASAN_OPTIONS",
                             std::string(before != nullptr ? before : "") + ":detect_leaks=0");
#endif
}

// The system's report of changes, for the test to act at the right moment.
class Watch {
 public:
  Watch(const fs::path& path, uint32_t mask) : fd_(::inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), mask), 0) << path;
  }
  ~Watch() { ::close(fd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // Waits for an event of `mask` on `name` (any name where empty).
  bool Await(uint32_t mask, const std::string& name = "") {
    alignas(inotify_event) char events[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) return false;
      const ssize_t n = ::read(fd_, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if ((e->mask & mask) && (name.empty() || (e->len > 0 && name == e->name))) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
};

// Rewrites part of the file through `fd`, at the same size, with its
// modification time put back, on a later tick of the file system's clock.
void RewriteKeepingTimes(int fd) {
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::pwrite(fd, "rewritten", 9, 1000), 9);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
}

struct SwapCase {
  const char* name;
  const char* injection;  // strace's, on renameat2
  bool afterTheExchange;  // the change lands once the files have traded places
  bool resultRemoved;     // and the result is removed from the name meanwhile
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class ChangedAroundTheExchange : public Safety, public ::testing::WithParamInterface<SwapCase> {};

// The input compressed in place changes after its last check by size and
// times, a same-size rewrite with its modification time put back: the
// change is seen all the same, the old file goes back in place, as it now
// is, and the run fails with EReadError.
TEST_P(ChangedAroundTheExchange, IsSeenAndTheFileLeftAsItNowIs) {
  const SwapCase& c = GetParam();
  if (WindowsBuild()) GTEST_SKIP() << "Linux system calls";
  const std::string strace = Strace();
  if (strace.empty()) GTEST_SKIP() << "no strace that may trace here";
  const std::string data = RandomBytes(4 << 20, 9);
  const fs::path file = dir_ / "F";
  WriteFile(file, data);
  const int held = ::open(file.c_str(), O_RDWR);  // as an editor keeps it
  ASSERT_GE(held, 0);
  Watch folder(dir_, IN_CLOSE_WRITE);
  Watch old(file, IN_MOVE_SELF);
  RunOptions o;
  o.threads = "1";
  TraceWith(o, strace, {"-e", "trace=renameat2", "-e", std::string("inject=renameat2:") + c.injection});
  auto started = Start({"-c0", "-q", "f"}, o);
  ASSERT_GT(started->pid, 0);
  if (c.afterTheExchange) {
    // The program is held on its way out of the exchange.
    ASSERT_TRUE(old.Await(IN_MOVE_SELF));
    if (c.resultRemoved) fs::remove(file);
  } else {
    // It closes the input it opened for writing, checks it and enters the
    // exchange, where it is held.
    ASSERT_TRUE(folder.Await(IN_CLOSE_WRITE, "F"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  RewriteKeepingTimes(held);
  ::close(held);
  const RunResult r = FinishTool(std::move(started));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EReadError", "Stream read error."));
  std::string now = data;
  now.replace(1000, 9, "rewritten");
  EXPECT_TRUE(FileText(file) == now) << "F holds " << FileText(file).size()
                                     << " bytes, not the file as it now is";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"F"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ChangedAroundTheExchange,
    ::testing::Values(SwapCase{"just_before_it", "delay_enter=600000:when=1", false, false},
                      SwapCase{"just_after_it", "delay_exit=600000:when=1", true, false},
                      SwapCase{"just_after_it_with_the_result_removed", "delay_exit=600000:when=1", true,
                               true}),
    [](const ::testing::TestParamInfo<SwapCase>& i) { return std::string(i.param.name); });

// The old content that the exchange left under the temporary name is
// removed, tried again where the system fails it; where it cannot be, the
// run says so, names the file, and exits 1 with the result in place.
TEST_F(Safety, ARemovalThatFailsAfterTheExchangeIsTriedAgainThenReported) {
  if (WindowsBuild()) GTEST_SKIP() << "Linux system calls";
  const std::string strace = Strace();
  if (strace.empty()) GTEST_SKIP() << "no strace that may trace here";
  const struct {
    const char* when;  // the calls of unlinkat that fail
    int status;
  } rows[] = {{"1", 0}, {"1..2", 0}, {"1+", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("unlinkat fails at ") + row.when);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(dir_ / "F", kText);
    RunOptions o;
    TraceWith(o, strace,
              {"-e", "trace=unlinkat", "-e", std::string("inject=unlinkat:error=EIO:when=") + row.when});
    const RunResult r = Run({"-q", "f"}, o);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(FileText(dir_ / "F"), Packed(kText));
    const std::vector<std::string> left = Listing();
    if (row.status == 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(left, (std::vector<std::string>{"F"}));
      continue;
    }
    ASSERT_EQ(left.size(), 2u);
    const std::string temporary = left[0] == "F" ? left[1] : left[0];
    EXPECT_EQ(FileText(dir_ / temporary), kText);  // the old content, kept where the report says
    EXPECT_EQ(MaskAddress(r.out),
              Report("EFRemoveError", "Cannot remove file " + (dir_ / temporary).string() +
                                          " (the old content of F; the result is in place)."));
  }
}

// ---- the size limit ------------------------------------------------------------

TEST_F(Safety, InputsNearTheFormatsLimitCompressWhenTheirResultFits) {
  if (WindowsBuild()) GTEST_SKIP() << "sparse files";
  // 1.95 GB: the result's work area alone would pass the limit were it
  // reserved at 9/8 of the input.
  constexpr uint64_t n = 1950000000;
  // Nine eighths of n is 2193750000, above 2^31 = 2147483648, while the real result is far
  // smaller. The file is sparse, so it takes hardly any disk space.
  SparseZeros(dir_ / "ZEROS", n);
  RunResult r = Run({"-q", "zeros", "packed"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Every token a reference of 18 zero bytes (the last one shorter), eight
  // to a group.
  const uint64_t references = (n + 17) / 18;
  // Rounded up, n / 18 is 108333334 references, the last one covering 6 bytes. They need 13541667
  // flag bytes and two bytes each, so with the header the file has 230208339 bytes.
  EXPECT_EQ(fs::file_size(dir_ / "PACKED"), 4 + (references + 7) / 8 + 2 * references);
  // Level 0's result would pass it: refused at once.
  r = Run({"-c0", "-q", "zeros", "literal"});
  // At level 0 the result would be 4 + 243750000 + 1950000000 = 2193750004 bytes, past the limit.
  // The listing below shows that no LITERAL file was left behind.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EStreamError", "Out of memory while expanding memory stream."));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"PACKED", "ZEROS"}));
}

// A stream of `groups` all-zero groups (each eight references of 3 zero
// bytes: 24 bytes of data from 17 of stream) that takes no room on disk,
// then `tail`; its header holds the payload's size.
void SparseZeroStream(const fs::path& path, uint64_t groups, const std::string& tail) {
  const uint64_t payload = groups * 17 + tail.size();
  SparseZeros(path, 4 + payload);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  for (int i = 0; i < 4; ++i) f.put(static_cast<char>(payload >> (8 * i)));
  f.seekp(static_cast<std::streamoff>(4 + groups * 17));
  f << tail;
}

// Expanding into a named pipe, whose reader counts what comes.
RunResult ExpandIntoAPipe(const fs::path& dir, const std::string& stream, uint64_t* received) {
  const fs::path pipe = dir / "PIPE";
  fs::remove(pipe);
  EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = ::open(pipe.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    *received = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
      *received += static_cast<uint64_t>(n);
    ::close(fd);
  });
  const RunResult r = RunTool({"-d", "-q", stream, "pipe"}, dir);
  ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // should it never have been opened
  reader.join();
  fs::remove(pipe);
  return r;
}

// Data of up to 2 GiB - 1 expands; past it the run stops as soon as the
// limit is passed, with nothing past it written.
TEST_F(Safety, ExpandingStopsAtTheFormatsLimit) {
  if (WindowsBuild()) GTEST_SKIP() << "sparse files and named pipes";
  constexpr uint64_t kLimit = 0x7FFFFFFF;
  constexpr uint64_t groups = kLimit / 24;  // 2,147,483,640 bytes
  struct Row {
    const char* what;
    std::string tail;  // a last group of two references
    uint64_t groups;
    int status;
  };
  const Row rows[] = {
      {"exactly the limit", std::string("\0\0\x01\0\0", 5), groups, 0},  // 4 + 3 more bytes
      {"one byte past it", std::string("\0\0\x02\0\0", 5), groups, 1},   // 5 + 3
      {"a third past it", std::string(), groups + groups / 3, 1},
  };
  for (const Row& row : rows) {
    SparseZeroStream(dir_ / "S", row.groups, row.tail);
    uint64_t received = 0;
    const RunResult r = ExpandIntoAPipe(dir_, "s", &received);
    EXPECT_EQ(r.status, row.status) << row.what;
    if (row.status == 0) {
      EXPECT_EQ(received, kLimit) << row.what;
    } else {
      EXPECT_EQ(MaskAddress(r.out), Report("EStreamError", "Out of memory while expanding memory stream."))
          << row.what;
      EXPECT_LE(received, kLimit) << row.what;
    }
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"S"}));
}

// The largest input the encoder takes: 2 GiB - 64 KiB - 1 byte.
TEST_F(Safety, CompressingTakesUpToTheLargestInput) {
  if (WindowsBuild()) GTEST_SKIP() << "sparse files";
  constexpr uint64_t kLargestInput = 0x7FFFFFFF - (64 << 10);
  SparseZeros(dir_ / "ZEROS", kLargestInput + 1);
  WriteFile(dir_ / "OUT", "previous");
  RunResult r = Run({"-q", "zeros", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EStreamError", "Out of memory while expanding memory stream."));
  EXPECT_EQ(FileText(dir_ / "OUT"), "previous");
  fs::resize_file(dir_ / "ZEROS", kLargestInput);
  r = Run({"-q", "zeros", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"OUT", "ZEROS"}));
}

}  // namespace
}  // namespace tovra::test
