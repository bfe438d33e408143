// The name rules and the command-line splitter on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/names.h"
#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Splitting: no empty argument, and a plain argument (no separator and no
  // quote) comes back as it went in when written out again with quotes.
  const std::vector<std::string> args = tovra::SplitCommandLine(text);
  std::string joined;
  for (const std::string& a : args) {
    if (a.empty()) std::abort();
    if (a.find('"') != std::string::npos) std::abort();  // quotes are always dropped
    joined += "\"" + a + "\" ";
  }
  if (tovra::SplitCommandLine(joined) != args) std::abort();

  // Names: upper-casing is idempotent and keeps the length; the default
  // output name follows the extension rule.
  const std::string upper = tovra::UpperCase(text);
  if (upper.size() != text.size() || tovra::UpperCase(upper) != upper) std::abort();
  for (tovra::PathStyle style : {tovra::PathStyle::Windows, tovra::PathStyle::Posix}) {
    const size_t ext = tovra::ExtensionStart(upper, style);
    const std::string dec = tovra::DefaultOutputName(upper, true, style);
    const std::string stem = ext == std::string::npos ? upper : upper.substr(0, ext);
    if (dec != stem + ".DEC") std::abort();
    const std::string packed = tovra::DefaultOutputName(upper, false, style);
    if (packed != upper && packed + ".DEC" != upper) std::abort();
    // Decompressing gives a name whose extension is .DEC: compressing that
    // name gives back the stem.
    if (tovra::DefaultOutputName(dec, false, style) != stem) std::abort();
  }
  return 0;
}
