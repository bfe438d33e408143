// UTF-8 and UTF-16 as the Windows build converts names and console text.
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

struct Conversion {
  const char* label;
  std::u16string wide;
  std::string utf8;
};

class Conversions : public ::testing::TestWithParam<Conversion> {};

TEST_P(Conversions, GoBothWays) {
  const Conversion& c = GetParam();
  EXPECT_EQ(Utf8FromUtf16(c.wide), c.utf8);
  EXPECT_EQ(Utf16FromUtf8(c.utf8), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Utf16, Conversions,
    ::testing::Values(Conversion{"empty", u"", ""}, Conversion{"ascii", u"RIVER1.TXT", "RIVER1.TXT"},
                      Conversion{"two_bytes", u"caf\u00e9", "caf\xC3\xA9"},
                      Conversion{"three_bytes", u"\u8868.TXT", "\xE8\xA1\xA8.TXT"},
                      Conversion{"last_of_three", u"\uFFFF", "\xEF\xBF\xBF"},
                      Conversion{"surrogate_pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      Conversion{"largest", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                      // A name on Windows may hold a lone surrogate: it comes back as it was.
                      Conversion{"lone_high_surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b",
                                 "a\xED\xA0\xBD"
                                 "b"},
                      Conversion{"lone_low_surrogate", std::u16string(1, char16_t(0xDE00)), "\xED\xB8\x80"},
                      Conversion{"low_before_high", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
                                 "\xED\xB8\x80\xED\xA0\xBD"}),
    [](const ::testing::TestParamInfo<Conversion>& i) { return std::string(i.param.label); });

TEST(Utf16, BytesThatBeginNoCharacterBecomeReplacements) {
  const std::u16string bad(1, char16_t(0xFFFD));
  EXPECT_EQ(Utf16FromUtf8("\x80"), bad);            // a continuation byte alone
  EXPECT_EQ(Utf16FromUtf8("\xC3"), bad);            // cut short
  EXPECT_EQ(Utf16FromUtf8("\xC0\xAF"), bad + bad);  // an overlong '/'
  EXPECT_EQ(Utf16FromUtf8("\xE0\x80\xAF"), bad + bad + bad);
  EXPECT_EQ(Utf16FromUtf8("\xF4\x90\x80\x80"), bad + bad + bad + bad);  // past U+10FFFF
  EXPECT_EQ(Utf16FromUtf8("\xC3(x"), bad + u"(x");                      // the next byte is kept
}

TEST(Utf16, WholeCharactersNeverCutACharacter) {
  EXPECT_EQ(WholeCharacters(""), 0u);
  EXPECT_EQ(WholeCharacters("abc"), 3u);
  EXPECT_EQ(WholeCharacters("ab\xC3"), 2u);
  EXPECT_EQ(WholeCharacters("ab\xC3\xA9"), 4u);
  EXPECT_EQ(WholeCharacters("a\xF0\x9F\x98"), 1u);
  EXPECT_EQ(WholeCharacters("a\xF0\x9F\x98\x80"), 5u);
  EXPECT_EQ(WholeCharacters("a\x80\x80"), 3u);  // no character begins there: nothing to wait for
}

}  // namespace
}  // namespace tovra
