#include <windows.h>

#include <string>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/console_common.h"

namespace tovra::console {
namespace detail {
namespace {
HANDLE output = INVALID_HANDLE_VALUE;
CONSOLE_SCREEN_BUFFER_INFO cursorRecord;  // only its cursor position is used
}  // namespace

int WriteOut(const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr)) {
      const DWORD code = ::GetLastError();
      return code != 0 ? static_cast<int>(code) : 101;
    }
    if (written == 0) return 101;
    data += written;
    size -= written;
  }
  return 0;
}

bool OutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(output, &mode) != 0;
}

}  // namespace detail

void Open() {
  detail::output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  detail::TheChannel().terminal = detail::OutputIsTerminal();
}

void MoveToStandardError() {
  detail::TheChannel().Flush();
  detail::output = ::GetStdHandle(STD_ERROR_HANDLE);
  detail::TheChannel().terminal = detail::OutputIsTerminal();
}

void SetTitle(const std::string& title) { ::SetConsoleTitleA(title.c_str()); }

// As the console offers it: read the cursor after the bar text, then put it
// on `column` of that row. Both results are ignored; on a redirected output
// both calls fail and nothing moves.
void MoveCursorToColumn(int column) {
  const HANDLE h = detail::output;
  ::GetConsoleScreenBufferInfo(h, &detail::cursorRecord);
  detail::cursorRecord.dwCursorPosition.X = static_cast<SHORT>(column);
  ::SetConsoleCursorPosition(h, detail::cursorRecord.dwCursorPosition);
}

std::string ExecutableName(const char*) {
  char path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string full(path, n);
  const size_t cut = full.find_last_of("\\:");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args = SplitCommandLine(::GetCommandLineA());
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  return args;
}

}  // namespace tovra::console
