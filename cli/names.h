// File-name rules of the program: letter case and the default output name.
#pragma once

#include <string>

namespace tovra {

// Which characters end a name's directory part. On Windows only '\' and
// ':' do ('/' is an ordinary character for the extension rule); on POSIX
// '/' does as well.
enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// 'a'..'z' become 'A'..'Z'; every other byte stays.
std::string UpperCase(std::string text);

// True for the first byte of a two-byte character of the system code page;
// the byte after it never counts as a '.', '\' or ':'.
using LeadBytePredicate = bool (*)(unsigned char);

// Index of the name's extension (its last '.', when no directory separator
// follows it), or std::string::npos when it has none.
size_t ExtensionStart(const std::string& name, PathStyle style, LeadBytePredicate isLeadByte = nullptr);

// Compressing: the name without a ".DEC" extension, otherwise the name
// itself. Decompressing: the name with its extension replaced by ".DEC".
std::string DefaultOutputName(const std::string& input, bool decompress, PathStyle style,
                              LeadBytePredicate isLeadByte = nullptr);

}  // namespace tovra
