#include "platform/command_line.h"

namespace tovra {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  // A NUL ends the line, as it would end the system's string.
  const std::string text = line.substr(0, line.find('\0'));
  const size_t n = text.size();
  size_t i = 0;
  auto separator = [](unsigned char c) { return c >= 1 && c <= 32; };
  for (;;) {
    for (;;) {
      while (i < n && separator(static_cast<unsigned char>(text[i]))) ++i;
      if (i + 1 < n && text[i] == '"' && text[i + 1] == '"')
        i += 2;
      else
        break;
    }
    std::string arg;
    while (i < n && !separator(static_cast<unsigned char>(text[i]))) {
      if (text[i] == '"') {
        ++i;
        while (i < n && text[i] != '"') arg += text[i++];
        if (i < n) ++i;  // the closing quote
      } else {
        arg += text[i++];
      }
    }
    if (arg.empty()) break;
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace tovra
