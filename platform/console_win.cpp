// The console on Windows. Text is UTF-8 inside the program: on a console it
// goes out through the wide calls, so that a name shows as the user typed
// it whatever the console's code page; a redirected output gets the bytes
// of the system's ANSI code page, as programs of this console have always
// written (the same bytes for ASCII text).
#include <windows.h>

#include <string>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/console_common.h"
#include "platform/wide_win.h"

namespace tovra::console {
namespace detail {
namespace {
HANDLE output = INVALID_HANDLE_VALUE;
CONSOLE_SCREEN_BUFFER_INFO cursorRecord;  // only its cursor position is used
// The start of a character whose last bytes are still to come: the channel
// cuts redirected text into pieces by bytes.
std::string pending;

int LastErrorCode() {
  const DWORD code = ::GetLastError();
  return code != 0 ? static_cast<int>(code) : 101;
}

int WriteBytes(const char* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr)) return LastErrorCode();
    if (written == 0) return 101;
    data += written;
    size -= written;
  }
  return 0;
}

int WriteToConsole(const std::wstring& text) {
  const wchar_t* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(output, p, static_cast<DWORD>(left), &written, nullptr)) return LastErrorCode();
    if (written == 0) return 101;
    p += written;
    left -= written;
  }
  return 0;
}

// The text in the ANSI code page; a character it cannot show is '?', never
// a look-alike (which would name another file).
std::string InCodePage(const std::wstring& text) {
  if (text.empty()) return {};
  const UINT codePage = ::GetACP();
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  const char* fallback = "?";
  int n = ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                fallback, nullptr);
  if (n == 0) {  // UTF-8 and a few others take no flags and no fallback
    flags = 0;
    fallback = nullptr;
    n = ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  }
  std::string bytes(static_cast<size_t>(n), '\0');
  if (n > 0)
    ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                          fallback, nullptr);
  return bytes;
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

int WriteOut(const char* data, size_t size) {
  std::string_view text(data, size);
  if (pending.empty() && IsAscii(text)) {
    if (!TheChannel().terminal) return WriteBytes(data, size);
    return WriteToConsole(std::wstring(text.begin(), text.end()));
  }
  pending.append(text);
  const size_t whole = WholeCharacters(pending);
  const std::wstring wide = Wide(std::string_view(pending).substr(0, whole));
  pending.erase(0, whole);
  if (TheChannel().terminal) return WriteToConsole(wide);
  const std::string bytes = InCodePage(wide);
  return WriteBytes(bytes.data(), bytes.size());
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

void SetTitle(const std::string& title) { ::SetConsoleTitleW(Wide(title).c_str()); }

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
  // The path may be longer than MAX_PATH: grow the buffer until it fits.
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::string full = Narrow(path);
  const size_t cut = full.find_last_of("\\:");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

// The command line as the system keeps it, in UTF-16, split by the rules of
// platform/command_line.h: every character they look at is ASCII, which
// UTF-8 never uses inside another character, so splitting the UTF-8 text
// cuts it where the wide text would be cut.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args = SplitCommandLine(Narrow(::GetCommandLineW()));
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  return args;
}

}  // namespace tovra::console
