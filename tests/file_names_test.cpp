// End-to-end: every name opens or creates the file it names, whatever its
// characters: outside the Windows code page, double-byte under a Japanese
// locale, or a look-alike of a file that is there. And paths longer than
// Windows' old MAX_PATH.
#include <gtest/gtest.h>

#include <tuple>

#include "tool_runner.h"

namespace tovra::test {
namespace {

namespace fs = std::filesystem;

const std::string kBar = "Progress: [                                                  ]";

// The locale the program runs in: under Wine, LANG picks the Windows code
// page (1252, or 932 for Japanese). On Linux it changes nothing.
enum class Locale { Western, Japanese };

RunOptions InLocale(Locale locale) {
  RunOptions o;
  if (locale == Locale::Western) {
    o.environment = {{"LANG", "C.UTF-8"}};
  } else {
    o.environment = {{"LANG", "ja_JP.UTF-8"}};
    if (const char* path = std::getenv("TOVRA_LOCPATH")) o.environment.emplace_back("LOCPATH", path);
  }
  return o;
}

struct NameCase {
  const char* label;
  const char* name;  // as typed; ends in ".txt"
  // Files a name passed through a code page would reach (a best-fit
  // look-alike, a trail byte upper-cased or taken for a '\'): never touched.
  std::vector<const char*> decoys;
  // The name upper-cased as a redirected Windows console writes it, in code
  // pages 1252 and 932 (nullptr: not checked); on Linux it is the name's
  // own bytes.
  const char* western;
  const char* japanese;
};

const NameCase kNames[] = {
    {"ascii", "river.txt", {}, "RIVER.TXT", "RIVER.TXT"},
    {"latin1", "café.txt", {"cafe.txt"}, "CAF\xE9.TXT", "CAF?.TXT"},
    {"fullwidth",
     "ｒｅｐｏｒｔ.txt",
     {"report.txt"},
     "??????.TXT",
     "\x82\x92\x82\x85\x82\x90\x82\x8F\x82\x92\x82\x94.TXT"},
    {"fullwidth_backslash", "a＼b.txt", {"a/b.txt"}, "A?B.TXT", "A\x81_B.TXT"},
    {"fullwidth_quotes", "＂q＂.txt", {"q.txt"}, "?Q?.TXT", nullptr},
    {"trail_byte_backslash", "表.txt", {}, "?.TXT", "\x95\\.TXT"},
    {"trail_bytes_lower_case",
     "テスト.txt",
     {"ウスエ.txt"},
     "???.TXT",
     "\x83"
     "e\x83X\x83g.TXT"},
    {"chinese", "中文.txt", {}, "??.TXT", "\x92\x86\x95\xB6.TXT"},
    {"emoji", "😀.txt", {}, nullptr, nullptr},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// 'a'..'z' upper-cased, as the program does.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class FileNames : public ToolTest, public ::testing::WithParamInterface<std::tuple<NameCase, Locale>> {
 protected:
  // The bytes the program shows for `name` (already upper-cased).
  std::string Shown(const std::string& name, const char* inCodePage) const {
    return WindowsBuild() ? inCodePage : name;
  }
};

TEST_P(FileNames, NameTheFileTheyAreAndNoOther) {
  const auto& [c, locale] = GetParam();
  if (WindowsBuild() && locale == Locale::Japanese && std::getenv("TOVRA_LOCPATH") == nullptr)
    GTEST_SKIP() << "no Japanese locale (TOVRA_LOCPATH)";
  const RunOptions o = InLocale(locale);
  const std::string name = c.name;
  const std::string base = name.substr(0, name.size() - 4);  // without ".txt"
  const std::string upper = Upper(name);
  const std::string content = std::string("the data of ") + c.label + "\n";
  std::string data;
  for (int i = 0; i < 200; ++i) data += content;

  for (const char* decoy : c.decoys) {
    fs::create_directories((dir_ / decoy).parent_path());
    WriteFile(dir_ / decoy, "a decoy");
  }
  WriteFile(dir_ / "SOURCE", data);
  ASSERT_EQ(Run({"-q", "source", "packed"}, o).status, 0);
  const std::string packed = FileText(dir_ / "PACKED");

  // A new file under the name, its working line showing it.
  RunResult r = Run({"-d", "packed", name}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  const char* inCodePage = locale == Locale::Western ? c.western : c.japanese;
  if (inCodePage != nullptr || !WindowsBuild()) {
    EXPECT_EQ(r.out, "Marrowen TOVRA v1.0 PACKED -> " + Shown(upper, inCodePage) + "\r\n" + kBar +
                         std::string(50, '*') + "\r\n");
  }
  EXPECT_EQ(FileText(dir_ / upper), data);

  // In place, then the default names both ways.
  r = Run({"-q", name}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(FileText(dir_ / upper), packed);
  r = Run({"-d", "-q", name}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(FileText(dir_ / Upper(base + ".DEC")), data);
  r = Run({"-q", base + ".dec"}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(FileText(dir_ / Upper(base)), packed);

  // A name that is not there is reported as typed.
  r = Run({"-q", "no " + name}, o);
  EXPECT_EQ(r.status, 1);
  if (inCodePage != nullptr || !WindowsBuild()) {
    EXPECT_EQ(MaskAddress(r.out),
              Report("EFOpenError", "Cannot open file NO " + Shown(upper, inCodePage) + "."));
  }

  std::vector<std::string> expected{"PACKED", "SOURCE", upper, Upper(base + ".DEC"), Upper(base)};
  for (const char* decoy : c.decoys) {
    expected.push_back(fs::path(decoy).begin()->string());
    EXPECT_EQ(FileText(dir_ / decoy), "a decoy") << decoy;
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(Listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cli, FileNames,
                         ::testing::Combine(::testing::ValuesIn(kNames),
                                            ::testing::Values(Locale::Western, Locale::Japanese)),
                         [](const ::testing::TestParamInfo<std::tuple<NameCase, Locale>>& i) {
                           return std::string(std::get<0>(i.param).label) +
                                  (std::get<1>(i.param) == Locale::Western ? "_western" : "_japanese");
                         });

// Each folder name is within the file system's limit of 255; the names as
// typed, and the whole paths, are not within MAX_PATH (260), which the wide
// calls in the long form lift.
using LongPaths = ToolTest;

TEST_F(LongPaths, WorkPastMaxPath) {
  const std::string folder = std::string(140, 'A') + "/" + std::string(140, 'B');
  fs::create_directories(dir_ / folder);
  const std::string data(5000, 'x');
  WriteFile(dir_ / folder / "LONG.TXT", data);
  WriteFile(dir_ / "SHORT", data);

  ASSERT_EQ(Run({"-q", "short", folder + "/OUT.Z"}).status, 0);  // into the long folder
  const std::string packed = FileText(dir_ / folder / "OUT.Z");
  ASSERT_EQ(Run({"-q", folder + "/long.txt"}).status, 0);  // in place
  EXPECT_EQ(FileText(dir_ / folder / "LONG.TXT"), packed);
  ASSERT_EQ(Run({"-d", "-q", folder + "/long.txt"}).status, 0);  // to the default name
  EXPECT_EQ(FileText(dir_ / folder / "LONG.DEC"), data);

  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(dir_ / folder)) inside.push_back(e.path().filename().string());
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"LONG.DEC", "LONG.TXT", "OUT.Z"}));
}

}  // namespace
}  // namespace tovra::test
