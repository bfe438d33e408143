/*
 * Derives the default output name: DefaultOutputName cuts the input at the dot ExtensionStart
 * finds, and folds case through UpperCase to recognise ".DEC".
 */
#include "cli/names.h"

namespace tovra {

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

size_t ExtensionStart(const std::string& name, PathStyle style, LeadBytePredicate isLeadByte) {
  size_t last = std::string::npos;
  bool lastIsDot = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isLeadByte != nullptr && isLeadByte(static_cast<unsigned char>(c))) {
      ++i;  // the trail byte is part of the character
      continue;
    }
    // A later separator replaces an earlier dot, so "A.B\C" has no extension, while "A\B.C" yields
    // index 3.
    if (c == '.' || c == '\\' || c == ':' || (style == PathStyle::Posix && c == '/')) {
      last = i;
      lastIsDot = c == '.';
    }
  }
  return lastIsDot ? last : std::string::npos;
}

std::string DefaultOutputName(const std::string& input, bool decompress, PathStyle style,
                              LeadBytePredicate isLeadByte) {
  const size_t ext = ExtensionStart(input, style, isLeadByte);
  if (decompress) return (ext == std::string::npos ? input : input.substr(0, ext)) + ".DEC";
  // The match covers the whole extension, so cutting four characters removes exactly that: "a.dec"
  // gives "a", "a.dec.txt" stays.
  if (ext != std::string::npos && UpperCase(input.substr(ext)) == ".DEC")
    return input.substr(0, input.size() - 4);
  return input;
}

}  // namespace tovra
