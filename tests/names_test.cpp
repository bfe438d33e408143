// Letter case, extensions, default output names and command-line splitting.
#include "cli/names.h"

#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace tovra {
namespace {

// The code checks how names and command lines are taken apart, mostly by tables of inputs and
// expected results. A name row is run for both path styles, with the direction given by its flag;
// a command-line row is split once and compared as a whole list.
TEST(Names, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("river1.txt"), "RIVER1.TXT");
  EXPECT_EQ(UpperCase("-c1xyz"), "-C1XYZ");
  // These are bytes above 0x7F and neighbours of the letter ranges, such as @ before A and { after
  // z, where a bound off by one would show.
  EXPECT_EQ(UpperCase("\xe4\xf6\xfc_{}~`@[]"), "\xe4\xf6\xfc_{}~`@[]");
}

// The last two fields are the names expected for one input under each PathStyle; they differ only
// in rows with a '/'.
struct NameCase {
  std::string input;
  bool decompress;
  std::string windows;
  std::string posix;
};

class DefaultOutputNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DefaultOutputNames, FollowTheExtensionRule) {
  const NameCase& c = GetParam();
  EXPECT_EQ(DefaultOutputName(c.input, c.decompress, PathStyle::Windows), c.windows);
  EXPECT_EQ(DefaultOutputName(c.input, c.decompress, PathStyle::Posix), c.posix);
}

// Without the flag a .DEC extension is dropped, in capitals or not, and any other is kept; with it
// the extension is replaced or added. In DIR.X/RIVER1 the Windows style sees no separator, so
// .X/RIVER1 is the extension and the result is DIR.DEC.
INSTANTIATE_TEST_SUITE_P(
    Cli, DefaultOutputNames,
    ::testing::Values(NameCase{"RIVER1.TXT", false, "RIVER1.TXT", "RIVER1.TXT"},
                      NameCase{"RIVER1.DEC", false, "RIVER1", "RIVER1"},
                      NameCase{"RIVER1.dec", false, "RIVER1", "RIVER1"}, NameCase{".DEC", false, "", ""},
                      NameCase{"RIVER1", false, "RIVER1", "RIVER1"},
                      NameCase{"DIR.DEC\\RIVER1", false, "DIR.DEC\\RIVER1", "DIR.DEC\\RIVER1"},
                      NameCase{"RIVER1", true, "RIVER1.DEC", "RIVER1.DEC"},
                      NameCase{"RIVER1.BIN", true, "RIVER1.DEC", "RIVER1.DEC"},
                      NameCase{"RIVER1.DEC", true, "RIVER1.DEC", "RIVER1.DEC"},
                      NameCase{"RIVER1.", true, "RIVER1.DEC", "RIVER1.DEC"},
                      NameCase{"A.B.C", true, "A.B.DEC", "A.B.DEC"},
                      NameCase{"DIR.X\\RIVER1", true, "DIR.X\\RIVER1.DEC", "DIR.X\\RIVER1.DEC"},
                      NameCase{"C:RIVER1", true, "C:RIVER1.DEC", "C:RIVER1.DEC"},
                      NameCase{"C.D:RIVER1", true, "C.D:RIVER1.DEC", "C.D:RIVER1.DEC"},
                      // '/' is a separator on POSIX only.
                      NameCase{"DIR.X/RIVER1", true, "DIR.DEC", "DIR.X/RIVER1.DEC"},
                      NameCase{"./RIVER1", true, ".DEC", "./RIVER1.DEC"},
                      NameCase{"DIR.DEC/RIVER1", false, "DIR.DEC/RIVER1", "DIR.DEC/RIVER1"},
                      NameCase{"DIR.X/RIVER1.DEC", false, "DIR.X/RIVER1", "DIR.X/RIVER1"},
                      NameCase{"", true, ".DEC", ".DEC"}));

TEST(Names, TrailByteOfATwoByteCharacterIsNoSeparator) {
  // 0x81 0x5C is one character in a double-byte code page: its 0x5C is no '\'.
  auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0x9F; };
  // Two literals, because a hex escape takes every hex digit that follows: \x5C and C in one
  // literal would be read as a single number.
  const std::string name =
      "A.B\x81\x5C"
      "C";
  // With the predicate the name has no separator, so its extension starts at the dot; without it,
  // 0x5C splits off a file name C that has no extension.
  EXPECT_EQ(DefaultOutputName(name, true, PathStyle::Windows, lead), "A.DEC");
  EXPECT_EQ(DefaultOutputName(name, true, PathStyle::Windows), name + ".DEC");
}

struct SplitCase {
  const char* what;
  std::string line;
  std::vector<std::string> args;
};

class CommandLineSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitting, GivesTheArguments) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

// Quotes are removed and hide separators up to the next quote. A backslash does not shield a
// quote, so a\"b c" gives a\b c. The explicit length 9 in the last row keeps the zero byte and the
// b after it, which a plain C string would lose.
INSTANTIATE_TEST_SUITE_P(
    Cli, CommandLineSplitting,
    ::testing::Values(
        SplitCase{"plain", "tovra -d river1", {"tovra", "-d", "river1"}},
        SplitCase{"runs of separators", "  tovra\t\x01\x1f  a   b  ", {"tovra", "a", "b"}},
        SplitCase{"quoted blanks", "tovra \"my file.txt\" out", {"tovra", "my file.txt", "out"}},
        SplitCase{
            "quoted program", "\"C:\\Program Files\\tovra.exe\" x", {"C:\\Program Files\\tovra.exe", "x"}},
        SplitCase{"touching runs join", "tovra a\"b c\"d", {"tovra", "ab cd"}},
        SplitCase{"empty pair is no argument", "tovra \"\" a \"\" b", {"tovra", "a", "b"}},
        SplitCase{"several empty pairs", "tovra \"\"\"\" a", {"tovra", "a"}},
        SplitCase{"empty pair inside", "tovra a\"\"b", {"tovra", "ab"}},
        SplitCase{"unclosed quote runs to the end", "tovra \"a b", {"tovra", "a b"}},
        SplitCase{"lone quote at the end", "tovra a \"", {"tovra", "a"}},
        SplitCase{"backslash is ordinary", "tovra a\\\"b c\"", {"tovra", "a\\b c"}},
        SplitCase{"high bytes are ordinary", "tovra \xe4\xa0x", {"tovra", "\xe4\xa0x"}},
        SplitCase{"empty line", "", {}},
        SplitCase{"nul ends the line", std::string("tovra a\0b", 9), {"tovra", "a"}}),
    [](const ::testing::TestParamInfo<SplitCase>& i) {
      // GoogleTest takes only letters, digits and underscores in these names and needs them
      // unique, so no two rows may share a description.
      std::string n = i.param.what;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

}  // namespace
}  // namespace tovra
