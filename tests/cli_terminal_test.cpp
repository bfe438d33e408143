// The program on a terminal: the window title, the cursor put back on the
// bar's first cell, and the stars.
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
RunResult RunOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{24, 80, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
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

TEST_F(TerminalTest, FailureReportStartsInsideTheBar) {
  if (std::getenv("TOVRA_RUNNER")) GTEST_SKIP();
  const RunResult r = RunOnTerminal({"missing"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), kTitleSequence + "Marrowen TOVRA v1.0 MISSING -> MISSING\r\n" + kBar +
                                    "\r\033[11CException EFOpenError in module tovra at ########.\n"
                                    "Cannot open file MISSING.\r\n");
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
