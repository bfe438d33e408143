// UTF-8 and UTF-16, one character at a time. Invariant: for every sequence
// of 16-bit code units u, Utf16FromUtf8(Utf8FromUtf16(u)) == u; a surrogate
// pair becomes one four-byte character, a lone surrogate its own three
// bytes.
#include "platform/utf16.h"

#include <cstdint>

namespace tovra {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the sequence that `lead` begins, 0 for a byte that begins
// none.
size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The character at `text[i]`, and in `length` how many bytes it took; U+FFFD
// and one byte where no well-formed sequence starts there. Surrogates
// encoded on their own are accepted: they are how a lone one is carried.
char32_t DecodeAt(std::string_view text, size_t i, size_t& length) {
  const auto lead = static_cast<uint8_t>(text[i]);
  const size_t n = SequenceLength(lead);
  length = 1;
  if (n == 0 || i + n > text.size()) return n == 1 ? lead : kReplacement;
  if (n == 1) return lead;
  char32_t c = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (b & 0x3F);
  }
  // The shortest form only, and nothing past U+10FFFF.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[n] || c > 0x10FFFF) return kReplacement;
  length = n;
  return c;
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const char32_t c = DecodeAt(text, i, length);
    i += length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

size_t WholeCharacters(std::string_view text) {
  // A character's first byte is any byte but a continuation byte; look back
  // at most three bytes for the last one.
  size_t start = text.size();
  for (size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    const auto b = static_cast<uint8_t>(text[start]);
    if ((b & 0xC0) != 0x80) {
      const size_t n = SequenceLength(b);
      return n != 0 && start + n > text.size() ? start : text.size();
    }
  }
  return text.size();
}

}  // namespace tovra
