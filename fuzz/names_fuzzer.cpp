// The name rules, the command-line splitter and the conversions of Windows
// names between UTF-16 and UTF-8 on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/names.h"
#include "platform/command_line.h"
#include "platform/utf16.h"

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

  // Any UTF-16 (lone surrogates too) comes back from UTF-8 unchanged, also
  // when the UTF-8 is converted in two pieces cut where the console cuts it.
  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string utf8 = tovra::Utf8FromUtf16(wide);
  if (tovra::Utf16FromUtf8(utf8) != wide) std::abort();
  const size_t cut = tovra::WholeCharacters(std::string_view(utf8).substr(0, utf8.size() / 2));
  if (tovra::Utf16FromUtf8(utf8.substr(0, cut)) + tovra::Utf16FromUtf8(utf8.substr(cut)) != wide)
    std::abort();
  // Bytes that are not UTF-8 still give UTF-16 that goes both ways.
  const std::u16string fromBytes = tovra::Utf16FromUtf8(text);
  if (tovra::Utf16FromUtf8(tovra::Utf8FromUtf16(fromBytes)) != fromBytes) std::abort();
  return 0;
}
