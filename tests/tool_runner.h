// Runs the built program in a directory of its own and captures what it
// writes, for end-to-end tests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovra::test {

// Pipe: redirected to a file the test reads back. Given: the descriptor
// RunOptions::stdoutDescriptor.
enum class Stdout { Pipe, Closed, DevFull, Given };

struct RunOptions {
  Stdout stdoutMode = Stdout::Pipe;
  int stdoutDescriptor = -1;
  // With Stdout::Pipe: what the captured standard output holds before the
  // program starts, which it then opens to append (as `>> file` would).
  std::string stdoutBefore;
  // Fed to the program's standard input through a pipe; /dev/null if unset.
  std::optional<std::string> stdinData;
  // The program's standard error, where set (RunResult::err is then empty).
  int stderrDescriptor = -1;
  // A program put in front of it, with its arguments (strace, say).
  std::vector<std::string> tracer;
  rlim_t fileSizeLimit = RLIM_INFINITY;  // bytes
  // A write past the limit raises SIGXFSZ, whose default action ends the
  // process; the program is started with it ignored unless this is set.
  bool fileSizeSignalDefault = false;
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // bytes
  // Processes and threads the user may have (not held to for root).
  rlim_t processLimit = RLIM_INFINITY;
  // Run as the unprivileged user "nobody" when the tests run as root, so
  // that file permissions apply.
  bool unprivileged = false;
  // A signal the program starts with ignored (as under nohup), or 0.
  int ignoredSignal = 0;
  // TOVRA_THREADS for the program, when set.
  std::optional<std::string> threads;
  // Further environment variables, name and value.
  std::vector<std::pair<std::string, std::string>> environment;
  // Another program to run in the tool's place, under the same runner.
  std::string program;
};

inline bool RunningAsRoot() { return ::geteuid() == 0; }
constexpr uid_t kNobody = 65534;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  int64_t peakKiB = 0;  // the process's peak resident memory
};

// The program under test: TOVRA_EXE from the environment, else the one
// built beside the tests. TOVRA_RUNNER (for example "wine") is put in front.
inline std::string ToolPath() {
  if (const char* p = std::getenv("TOVRA_EXE")) return p;
  return TOVRA_BUILT_EXE;
}

// A copy of the program that the unprivileged user can reach (the build
// tree may lie in a directory only its owner may enter), removed at exit.
inline std::string ReachableToolPath() {
  struct Copy {
    std::filesystem::path dir;
    std::string path;
    Copy() {
      namespace fs = std::filesystem;
      dir = fs::temp_directory_path() / ("tovra-bin-" + std::to_string(::getpid()));
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms(0755));
      const fs::path exe = ToolPath();
      path = (dir / exe.filename()).string();
      fs::copy_file(exe, path, fs::copy_options::overwrite_existing);
      fs::permissions(path, fs::perms(0755));
    }
    ~Copy() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static Copy copy;
  return copy.path;
}

inline std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// The runner put in front of the program (TOVRA_RUNNER), or nullptr.
inline const char* Runner() {
  const char* runner = std::getenv("TOVRA_RUNNER");
  return runner != nullptr && *runner != '\0' ? runner : nullptr;
}

// A program started and not yet waited for.
struct StartedTool {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  std::string outName;
  std::string errName;
  std::thread feeder;  // writes RunOptions::stdinData
};

// Standard output and error go to files, not pipes: helper processes that a
// runner such as Wine leaves behind would hold a pipe open.
inline std::unique_ptr<StartedTool> StartTool(const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd, const RunOptions& options) {
  std::vector<std::string> argv = options.tracer;
  if (const char* runner = Runner()) argv.push_back(runner);
  if (!options.program.empty())
    argv.push_back(options.program);
  else
    argv.push_back(options.unprivileged && RunningAsRoot() ? ReachableToolPath() : ToolPath());
  argv.insert(argv.end(), args.begin(), args.end());
  auto t = std::make_unique<StartedTool>();
  char outName[] = "/tmp/tovra-out-XXXXXX";
  char errName[] = "/tmp/tovra-err-XXXXXX";
  t->outFd = ::mkstemp(outName);
  t->errFd = ::mkstemp(errName);
  t->outName = outName;
  t->errName = errName;
  if (t->outFd < 0 || t->errFd < 0) return t;
  if (!options.stdoutBefore.empty() &&
      ::write(t->outFd, options.stdoutBefore.data(), options.stdoutBefore.size()) < 0)
    return t;
  int input[2] = {-1, -1};
  if (options.stdinData && ::pipe(input) != 0) return t;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Every signal has its default action and none is blocked, whatever the
    // test runner was started with, unless a test asks for one to be
    // ignored; those that end a process dump no core.
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, sig == options.ignoredSignal ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (options.stdinData) {
      ::dup2(input[0], 0);
      ::close(input[0]);
      ::close(input[1]);
    } else {
      ::dup2(::open("/dev/null", O_RDONLY), 0);
    }
    if (options.stdoutMode == Stdout::Pipe) {
      if (options.stdoutBefore.empty())
        ::dup2(t->outFd, 1);
      else
        ::dup2(::open(t->outName.c_str(), O_WRONLY | O_APPEND), 1);
    }
    if (options.stdoutMode == Stdout::Closed) ::close(1);
    if (options.stdoutMode == Stdout::DevFull) ::dup2(::open("/dev/full", O_WRONLY), 1);
    if (options.stdoutMode == Stdout::Given) ::dup2(options.stdoutDescriptor, 1);
    ::dup2(options.stderrDescriptor >= 0 ? options.stderrDescriptor : t->errFd, 2);
    ::close(t->outFd);
    ::close(t->errFd);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      // A write past the limit fails instead, unless asked otherwise.
      std::signal(SIGXFSZ, options.fileSizeSignalDefault ? SIG_DFL : SIG_IGN);
      rlimit r{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    if (options.addressSpaceLimit != RLIM_INFINITY) {
      rlimit r{options.addressSpaceLimit, options.addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &r);
    }
    if (options.unprivileged && RunningAsRoot()) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    }
    if (options.processLimit != RLIM_INFINITY) {
      rlimit r{options.processLimit, options.processLimit};
      ::setrlimit(RLIMIT_NPROC, &r);
    }
    if (options.threads) ::setenv("TOVRA_THREADS", options.threads->c_str(), 1);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  t->pid = pid;
  if (options.stdinData) {
    ::close(input[0]);
    t->feeder = std::thread([fd = input[1], data = *options.stdinData] {
      std::signal(SIGPIPE, SIG_IGN);  // the program may stop reading early
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  return t;
}

inline RunResult FinishTool(std::unique_ptr<StartedTool> t) {
  RunResult r;
  if (t->pid < 0) return r;
  int status = 0;
  rusage usage{};
  ::wait4(t->pid, &status, 0, &usage);
  r.peakKiB = usage.ru_maxrss;
  if (t->feeder.joinable()) t->feeder.join();
  ::lseek(t->outFd, 0, SEEK_SET);
  ::lseek(t->errFd, 0, SEEK_SET);
  r.out = ReadAll(t->outFd);
  r.err = ReadAll(t->errFd);
  ::close(t->outFd);
  ::close(t->errFd);
  ::unlink(t->outName.c_str());
  ::unlink(t->errName.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline RunResult RunToolOnce(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const RunOptions& options) {
  return FinishTool(StartTool(args, cwd, options));
}

// Whether a run under a runner ended in the runner's own failure. The
// program ends with status 0 or 1 only, and a status 1 of its own always
// comes with a report on a standard output that can be written. Wine has
// been seen to fail now and then as it starts, with some other status, or
// with status 1 and nothing from the program.
inline bool RunnerFailed(const RunResult& r, const RunOptions& options) {
  if (r.status < 0 || r.status > 1) return true;
  return r.status == 1 && options.stdoutMode == Stdout::Pipe && r.out == options.stdoutBefore;
}

// Under a runner, a run that the runner itself failed is tried again, up to
// three times in all.
inline RunResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const RunOptions& options = {}) {
  const bool underRunner = Runner() != nullptr;
  for (int tries = 1;; ++tries) {
    RunResult r = RunToolOnce(args, cwd, options);
    if (!underRunner || !RunnerFailed(r, options) || tries == 3) return r;
  }
}

// TOVRA_WINDOWS is set when the program under test is the Windows build.
inline bool WindowsBuild() { return std::getenv("TOVRA_WINDOWS") != nullptr; }
inline std::string Module() { return WindowsBuild() ? "tovra.exe" : "tovra"; }

// A failure report as it reads after MaskAddress.
inline std::string Report(const std::string& cls, const std::string& message) {
  return "Exception " + cls + " in module " + Module() + " at ########.\n" + message + "\r\n";
}

// The report's code address is the program's choice: mask it.
inline std::string MaskAddress(const std::string& s) {
  static const std::regex address(" at [0-9A-F]{8}\\.\n");
  return std::regex_replace(s, address, " at ########.\n");
}

inline std::string FileText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

// A file of `size` zero bytes that takes no room on disk.
inline void SparseZeros(const std::filesystem::path& path, uintmax_t size) {
  { std::ofstream f(path, std::ios::binary); }
  std::filesystem::resize_file(path, size);
}

// A fresh directory per test, removed afterwards.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("tovra-e2e-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(dir_, ec);
  }
  RunResult Run(const std::vector<std::string>& args, const RunOptions& o = {}) {
    return RunTool(args, dir_, o);
  }
  std::unique_ptr<StartedTool> Start(const std::vector<std::string>& args, const RunOptions& o = {}) {
    return StartTool(args, dir_, o);
  }
  // Names in the directory, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path dir_;
};

}  // namespace tovra::test
