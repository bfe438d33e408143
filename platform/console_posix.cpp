#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/console.h"
#include "platform/console_common.h"

namespace tovra::console {
namespace detail {

namespace {
// errno in the codes the console failure reports by message.
int ErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
      return 5;
    case ENOSPC:
    case EDQUOT:
      return 101;
    default:
      return err;
  }
}

int channel = STDOUT_FILENO;  // where the text goes
bool closedAtStart[3] = {};   // standard descriptors closed when the program started
}  // namespace

int WriteOut(const char* data, size_t size) {
  if (closedAtStart[channel]) return EBADF;
  while (size > 0) {
    ssize_t w = ::write(channel, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return ErrorCode(errno);
    if (w == 0) return 101;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return 0;
}

bool OutputIsTerminal() { return ::isatty(channel) == 1; }

}  // namespace detail

void Open() {
  // A closed pipe is a failed write, reported like any other, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A standard descriptor that was closed is taken by /dev/null, so that no
  // file the program opens can take its number and receive console text.
  // Console writes to a closed descriptor still fail.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    detail::closedAtStart[fd] = true;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  detail::TheChannel().terminal = detail::OutputIsTerminal();
}

void MoveToStandardError() {
  detail::TheChannel().Flush();
  detail::channel = STDERR_FILENO;
  detail::TheChannel().terminal = detail::OutputIsTerminal();
}

void SetTitle(const std::string& title) {
  if (!detail::TheChannel().terminal) return;
  // Control bytes in the title would end the sequence early; keep them out.
  std::string clean;
  for (char c : title)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  const std::string seq = "\033]0;" + clean + "\007";
  (void)detail::WriteOut(seq.data(), seq.size());  // the result is ignored
}

void MoveCursorToColumn(int column) {
  if (!detail::TheChannel().terminal) return;
  std::string seq = "\r";
  if (column > 0) seq += "\033[" + std::to_string(column) + "C";
  (void)detail::WriteOut(seq.data(), seq.size());  // the result is ignored
}

std::string ExecutableName(const char* argv0) {
  std::string path;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0)
    path.assign(buf, static_cast<size_t>(n));
  else if (argv0 != nullptr)
    path = argv0;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // The shell has split them already; an empty one would be no argument
  // where the program splits its own command line.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '\0') args.emplace_back(argv[i]);
  return args;
}

}  // namespace tovra::console
