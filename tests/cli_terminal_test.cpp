// The program on a terminal: the window title, the cursor put back on the
// bar's first cell, and the stars.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <regex>

#include "tool_runner.h"

namespace tovra::test {
namespace {

// Runs the program on a pseudo-terminal in raw mode, so the bytes read are
// exactly the bytes written.
// With `stdoutFile`, the standard output goes to that file instead.
RunResult RunOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        const std::filesystem::path& stdoutFile = {}) {
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{24, 80, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (!stdoutFile.empty()) ::dup2(::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    std::vector<std::string> argv;
    if (const char* runner = Runner()) {
      argv.push_back(runner);
      ::setenv("LANG", "C.UTF-8", 1);  // the terminal Wine's console writes to
    }
    argv.push_back(ToolPath());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  RunResult r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    r.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

using TerminalTest = ToolTest;

const std::string kTitleSequence = "\033]0;Marrowen TOVRA v1.0\007";
// The text up to and including the bracket is 11 characters, so \r followed by ESC[11C lands on
// the first cell inside it.
const std::string kBar = "Progress: [                                                  ]";

TEST_F(TerminalTest, TitleThenBarWithTheCursorOnItsFirstCell) {
  if (std::getenv("TOVRA_RUNNER")) GTEST_SKIP() << "the Windows console is not a pty";
  WriteFile(dir_ / "IN", std::string(5000, 'x'));
  const RunResult r = RunOnTerminal({"in", "out"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kTitleSequence + "Marrowen TOVRA v1.0 IN -> OUT\r\n" + kBar + "\r\033[11C" +
                       std::string(50, '*') + "\r\n");
}

TEST_F(TerminalTest, TitleIsSetInQuietModeToo) {
  if (std::getenv("TOVRA_RUNNER")) GTEST_SKIP();
  const RunResult r = RunOnTerminal({"-q"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kTitleSequence);
}

// The open fails before a star is drawn, so the report begins where the first star would have
// gone.
TEST_F(TerminalTest, FailureReportStartsInsideTheBar) {
  if (std::getenv("TOVRA_RUNNER")) GTEST_SKIP();
  const RunResult r = RunOnTerminal({"missing"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), kTitleSequence + "Marrowen TOVRA v1.0 MISSING -> MISSING\r\n" + kBar +
                                    "\r\033[11CException EFOpenError in module tovra at ########.\n"
                                    "Cannot open file MISSING.\r\n");
}

// Data on the standard output, the console on a terminal as standard
// error: the working line and the bar go there, the cursor put back as on
// the standard output, and the data is only data.
TEST_F(TerminalTest, BarGoesToTheTerminalWhenTheDataGoesToStandardOutput) {
  if (std::getenv("TOVRA_RUNNER")) GTEST_SKIP();
  const std::string data(5000, 'x');
  WriteFile(dir_ / "IN", data);
  const RunResult r = RunOnTerminal({"-c0", "in", "/dev/stdout"}, dir_, dir_ / "DATA");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Marrowen TOVRA v1.0 IN -> /DEV/STDOUT\r\n" + kBar + "\r\033[11C" + std::string(50, '*') +
                       "\r\n");
  const std::string stream = FileText(dir_ / "DATA");
  ASSERT_EQ(stream.size(), 4 + data.size() + (data.size() + 7) / 8);
  EXPECT_EQ(stream.substr(0, 5), std::string("\xF9\x15\0\0\xFF", 5));  // 5625 bytes of payload
}

// A Windows console shows a name as the user typed it, whatever its code
// page (437 would show é as Θ). Wine's console on a terminal writes what is
// shown as UTF-8, among sequences that draw it; the text alone is compared.
TEST_F(TerminalTest, WindowsConsoleShowsNamesAsTyped) {
  if (!WindowsBuild()) GTEST_SKIP() << "the Windows console";
  const RunResult r = RunOnTerminal({"café.txt"}, dir_);
  static const std::regex drawing("\033\\[[?0-9;]*[A-Za-z]|\033\\][^\007]*\007|\r");
  const std::string text = std::regex_replace(r.out, drawing, "");
  EXPECT_NE(text.find("Marrowen TOVRA v1.0 CAF\u00e9.TXT -> CAF\u00e9.TXT\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCannot open file CAF\u00e9.TXT.\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tovra::test
