// The program's UTF-8 strings as the wide strings the system's calls take,
// and back (platform/utf16.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace tovra {

inline std::wstring Wide(std::string_view text) {
  const std::u16string units = Utf16FromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

inline std::string Narrow(std::wstring_view text) {
  return Utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

}  // namespace tovra
