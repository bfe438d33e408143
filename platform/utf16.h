// Names and console text between the program's strings (UTF-8) and the
// system's UTF-16. A Windows name may hold a lone surrogate, which UTF-8
// cannot: it is carried as the three bytes its code would take (the form
// known as WTF-8), so that every name the system hands over comes back to
// it unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra {

// Every code unit as UTF-8, a lone surrogate as its three bytes.
std::string Utf8FromUtf16(std::u16string_view text);

// The inverse of Utf8FromUtf16. A byte that begins no well-formed sequence
// becomes U+FFFD; the program's own strings hold none.
std::u16string Utf16FromUtf8(std::string_view text);

// How many bytes of `text` end on a character's last byte: a piece of text
// cut at that length cuts no character in two.
size_t WholeCharacters(std::string_view text);

}  // namespace tovra
