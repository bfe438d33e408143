// End-to-end: the built program in a directory of its own, its standard
// output byte for byte, its exit status and the files it leaves.
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace tovra::test {
namespace {

namespace fs = std::filesystem;

// Redirected output carries no cursor movement, so in these tests the stars follow the closing
// bracket instead of filling the blanks.
const std::string kBar = "Progress: [                                                  ]";
const std::string kStars(50, '*');

// Built on each call because the program's name, taken from Module(), appears twice in it: in the
// format line and in the example. Everything else is compared literally, down to the blanks and
// the CR LF line ends.
std::string Usage() {
  const std::string m = Module();
  return "Marrowen TOVRA v1.0\r\n"
         "Format is: " +
         m +
         " [-d] [-c{0|1|2|3}] [-q] inputfile [outputfile]\r\n"
         "\r\n"
         "   -d: Decompress file\r\n"
         "   -c: Compression level. 0=None, 1=8-bit, 2=16-bit (default), 3=32-bit\r\n"
         "   -q: Quiet mode. Don't display any output.\r\n"
         "   inputfile: File to read from.\r\n"
         "   outputfile: File to write to. If not specified default is:\r\n"
         "     Original file when compressing (unless original had extension .DEC)\r\n"
         "     Original file with extension .DEC added\r\n"
         "\r\n"
         "   Example: " +
         m +
         " -d RIVER1\r\n"
         "   Decompresses RIVER1 to RIVER1.DEC\r\n";
}

// What a finished run writes, redirected.
std::string Finished(const std::string& in, const std::string& out) {
  return "Marrowen TOVRA v1.0 " + in + " -> " + out + "\r\n" + kBar + kStars + "\r\n";
}

// 56 bytes long. PackedSampleIsTheKnownStream relies on two properties: the first eight bytes,
// "The rive", are packed as plain literals, and the packed payload is short enough for its length
// to fit in one byte.
const std::string kText = "The river runs by the mill; the mill runs by the river.\n";
// kText compressed at level 2.
std::string Packed(const std::string& text = kText);

using CliTest = ToolTest;

// ---- messages without a file -------------------------------------------------

struct Transcript {
  const char* what;
  std::vector<std::string> args;
  // The marker word lets the table stay plain data; the test body swaps in Usage() when it runs.
  std::string expected;  // "usage" for the usage screen
};

// WithParamInterface adds GetParam() to a fixture that already exists, so the parameterized tests
// keep the directory and the Run() of ToolTest.
class NoFileTranscripts : public ToolTest, public ::testing::WithParamInterface<Transcript> {};

TEST_P(NoFileTranscripts, WriteExactly) {
  const Transcript& t = GetParam();
  const RunResult r = Run(t.args);
  // A command line without a file name ends with status 0, even when it prints the "no input"
  // message; status 1 is for runs that fail on a file.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, t.expected == "usage" ? Usage() : t.expected);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Listing().empty());
}

const std::string kNoInput = "No input file specified!\r\n";

// The rows pin down three rules: empty arguments count as no arguments, -q silences the "no input"
// message as well, and the usage screen appears only when no option was given either. Options are
// accepted in both cases.
INSTANTIATE_TEST_SUITE_P(Cli, NoFileTranscripts,
                         ::testing::Values(Transcript{"no arguments", {}, "usage"},
                                           Transcript{"empty arguments only", {"", ""}, "usage"},
                                           Transcript{"quiet alone", {"-q"}, ""},
                                           Transcript{"decompress alone", {"-d"}, kNoInput},
                                           Transcript{"decompress level", {"-d", "-c2"}, kNoInput},
                                           Transcript{"level alone", {"-c1"}, kNoInput},
                                           Transcript{"upper case options", {"-D", "-C3"}, kNoInput},
                                           Transcript{"decompress quiet", {"-d", "-q"}, ""},
                                           Transcript{"all three", {"-d", "-c2", "-q"}, ""},
                                           Transcript{"level quiet", {"-c1", "-q"}, ""}),
                         [](const ::testing::TestParamInfo<Transcript>& i) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so "upper case options" becomes "upper_case_options". Two rows
                           // with the same text would clash.
                           std::string n = i.param.what;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

// ---- finished runs -------------------------------------------------------------

TEST_F(CliTest, CompressesOverTheInputByDefaultAndShowsTheFullBar) {
  WriteFile(dir_ / "RIVER1.TXT", kText);
  const RunResult r = Run({"river1.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Finished("RIVER1.TXT", "RIVER1.TXT"));
  EXPECT_EQ(FileText(dir_ / "RIVER1.TXT"), Packed());
}

TEST_F(CliTest, LowerCaseNamesFindTheirFilesAndNewOnesAreUpperCase) {
  if (WindowsBuild()) GTEST_SKIP() << "the file system ignores case there";
  WriteFile(dir_ / "notes.txt", kText);
  // The existing file is found although its case differs, and is then overwritten under its own
  // name: no second file NOTES.TXT may appear beside it.
  EXPECT_EQ(Run({"-q", "notes.txt"}).status, 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(FileText(dir_ / "notes.txt"), Packed());
  // The banner shows the upper-cased name rather than the name on disk, and the output, which did
  // not exist, is created in upper case.
  const RunResult r = Run({"-d", "Notes.Txt"});
  EXPECT_EQ(r.out, Finished("NOTES.TXT", "NOTES.DEC"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"NOTES.DEC", "notes.txt"}));
  EXPECT_EQ(FileText(dir_ / "NOTES.DEC"), kText);
}

// One row of the default-name table. The first field is used unchanged as the test's name, so it
// must hold only letters, digits and underscores.
struct DefaultName {
  const char* what;
  bool decompress;
  std::string given;     // file made in the directory
  std::string argument;  // what the user types
  std::string output;    // file that appears
};

class DefaultNames : public ToolTest, public ::testing::WithParamInterface<DefaultName> {};

TEST_P(DefaultNames, OutputGoesWhereTheRuleSays) {
  // A copy, because the Windows branch rewrites the file names in it.
  DefaultName c = GetParam();
  if (WindowsBuild()) {
    for (std::string* s : {&c.given, &c.output})
      for (char& ch : *s)
        if (ch == '\\') ch = '/';
    // With "DIR.X\RIVER1" turned into "DIR.X/RIVER1", the directory DIR.X has to be there before
    // the input is written into it.
    if (c.given.find('/') != std::string::npos)
      fs::create_directories(dir_ / fs::path(c.given).parent_path());
    // The file system drops a trailing dot from a name.
    while (c.given.size() > 1 && c.given.back() == '.') c.given.pop_back();
  }
  WriteFile(dir_ / c.given, c.decompress ? Packed() : kText);
  std::vector<std::string> args;
  // The order matters: after -q, a "-d" would be read as a file name, as
  // OptionsOutOfOrderAreFileNames shows.
  if (c.decompress) args.push_back("-d");
  args.push_back("-q");
  args.push_back(c.argument);
  const RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(FileText(dir_ / c.output), c.decompress ? kText : Packed());
}

// Compressing drops a .DEC extension and otherwise keeps the name; decompressing replaces whatever
// extension there is with .DEC. An extension starts at the last dot only if no backslash follows
// it: in "DIR.X\RIVER1" the dot is before the backslash, so .DEC is appended and ".X\RIVER1" is
// not replaced.
INSTANTIATE_TEST_SUITE_P(
    Cli, DefaultNames,
    ::testing::Values(DefaultName{"compress_txt", false, "RIVER1.TXT", "river1.txt", "RIVER1.TXT"},
                      DefaultName{"compress_dec", false, "RIVER1.DEC", "river1.dec", "RIVER1"},
                      DefaultName{"decompress_plain", true, "RIVER1", "river1", "RIVER1.DEC"},
                      DefaultName{"decompress_bin", true, "RIVER1.BIN", "river1.bin", "RIVER1.DEC"},
                      DefaultName{"decompress_dec_over_itself", true, "RIVER1.DEC", "river1.dec",
                                  "RIVER1.DEC"},
                      DefaultName{"decompress_trailing_dot", true, "RIVER1.", "river1.", "RIVER1.DEC"},
                      DefaultName{"decompress_only_extension", true, ".DEC", ".dec", ".DEC"},
                      // A directory on Windows; on POSIX a backslash is a byte of the name.
                      DefaultName{"decompress_backslash_after_dot", true, "DIR.X\\RIVER1", "dir.x\\river1",
                                  "DIR.X\\RIVER1.DEC"}),
    [](const ::testing::TestParamInfo<DefaultName>& i) { return std::string(i.param.what); });

// '/' separates directories on POSIX, so the extension rule treats it like
// '\'; on Windows it is an ordinary character for that rule.
TEST_F(CliTest, SlashInTheNameFollowsTheSystemsSeparators) {
  fs::create_directories(dir_ / "DIR.X");
  WriteFile(dir_ / "DIR.X" / "RIVER1", Packed());
  WriteFile(dir_ / "RIVER1", Packed());
  ASSERT_EQ(Run({"-d", "-q", "dir.x/river1"}).status, 0);
  ASSERT_EQ(Run({"-d", "-q", "./river1"}).status, 0);
  if (WindowsBuild()) {
    // Here the last dot starts the extension even with a slash after it: "DIR.X/RIVER1" loses
    // ".X/RIVER1" and becomes DIR.DEC, and "./RIVER1" becomes just .DEC.
    EXPECT_EQ(FileText(dir_ / "DIR.DEC"), kText);
    EXPECT_EQ(FileText(dir_ / ".DEC"), kText);
  } else {
    EXPECT_EQ(FileText(dir_ / "DIR.X" / "RIVER1.DEC"), kText);
    EXPECT_EQ(FileText(dir_ / "RIVER1.DEC"), kText);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"DIR.X", "RIVER1", "RIVER1.DEC"}));
  }
}

TEST_F(CliTest, NameWithBlanksIsOneArgument) {
  WriteFile(dir_ / "MY FILE.TXT", kText);
  const RunResult r = Run({"my file.txt", "packed file"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Finished("MY FILE.TXT", "PACKED FILE"));
  EXPECT_EQ(FileText(dir_ / "PACKED FILE"), Packed());
}

TEST_F(CliTest, SecondNameIsTheOutputAndFurtherNamesAreIgnored) {
  WriteFile(dir_ / "A", kText);
  const RunResult r = Run({"a", "b", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Finished("A", "B"));
  // Naming an output leaves the input as it was; only the default output name makes a run write
  // over it.
  EXPECT_EQ(FileText(dir_ / "A"), kText);
  EXPECT_EQ(FileText(dir_ / "B"), Packed());
  EXPECT_FALSE(fs::exists(dir_ / "C"));
}

TEST_F(CliTest, OptionsOutOfOrderAreFileNames) {
  WriteFile(dir_ / "-D", kText);
  // Once -q has been read, no further option is recognized, so "-d" is the input and "file" the
  // output.
  EXPECT_EQ(Run({"-q", "-d", "file"}).status, 0);  // compresses -D into FILE
  EXPECT_EQ(FileText(dir_ / "FILE"), Packed());
  EXPECT_EQ(FileText(dir_ / "-D"), kText);

  WriteFile(dir_ / "-DX", kText);
  // "-dx" is not exactly "-d", so it is a name. This differs from -c, where extra characters after
  // the level are ignored.
  const RunResult r = Run({"-dx", "out"});
  EXPECT_EQ(r.out, Finished("-DX", "OUT"));
  EXPECT_EQ(FileText(dir_ / "OUT"), Packed());
}

TEST_F(CliTest, LevelOptionTakesOnlyItsThirdCharacter) {
  WriteFile(dir_ / "IN", std::string(3000, 'a') + kText);
  // Each call overwrites OUT, so the results are returned as strings to be compared later. The
  // option goes before -q, since it would be a file name after it.
  auto packedWith = [&](const std::string& option) {
    EXPECT_EQ(Run({option, "-q", "in", "out"}).status, 0) << option;
    return FileText(dir_ / "OUT");
  };
  const std::string levelTwo = packedWith("-c2");
  const size_t n = 3000 + kText.size();
  // Level 0 stores every byte as a literal: a 4-byte header, the data, and one flag byte for each
  // group of up to eight literals. With n = 3056 that is 4 + 3056 + 382 = 3442.
  EXPECT_EQ(packedWith("-c0").size(), 4 + n + (n + 7) / 8);
  EXPECT_NE(packedWith("-c1"), levelTwo);
  EXPECT_EQ(packedWith("-c1xyz"), packedWith("-c1"));
  // A missing or unknown level is not an error; the run goes on at the default level.
  for (const char* ignored : {"-c", "-c7", "-cx", "-C"}) EXPECT_EQ(packedWith(ignored), levelTwo) << ignored;
  EXPECT_EQ(Packed(std::string(3000, 'a') + kText), levelTwo);  // level 2 is the default
}

TEST_F(CliTest, EmptyInput) {
  WriteFile(dir_ / "EMPTY", "");
  EXPECT_EQ(Run({"-q", "empty", "packed"}).out, "");
  // The header alone, holding a payload length of zero; no flag byte is written when there is
  // nothing to pack.
  EXPECT_EQ(FileText(dir_ / "PACKED"), std::string(4, '\0'));
  EXPECT_EQ(Run({"-d", "-q", "packed", "plain"}).status, 0);
  EXPECT_EQ(FileText(dir_ / "PLAIN"), "");
  // Not quiet: the bar shows complete.
  EXPECT_EQ(Run({"empty", "packed"}).out, Finished("EMPTY", "PACKED"));
}

TEST_F(CliTest, LargerInputDrawsStarsOneByOne) {
  std::string data;
  // Steps 15 letters at a time (7919 % 26), giving a, p, e, t and so on, with a period of 26
  // bytes. The product stays within a 32-bit int here, but would overflow once i passed 271181.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + (i * 7919 % 26));
  WriteFile(dir_ / "BIG", data);
  const RunResult r = Run({"big", "big.z"});
  EXPECT_EQ(r.out, Finished("BIG", "BIG.Z"));
  EXPECT_EQ(Run({"-d", "big.z", "back"}).out, Finished("BIG.Z", "BACK"));
  EXPECT_EQ(FileText(dir_ / "BACK"), data);
}

// A piped input is compressed as it comes, on every thread given, and
// expanded as it comes: the bytes of the same file named, and the full bar
// once (its totals, the input read so far, grow as it is read: the bar
// never draws back, so it never takes more than its 50 stars).
TEST_F(CliTest, PipedInputGivesTheFileNamedsBytesAndTheFullBar) {
  if (WindowsBuild()) GTEST_SKIP() << "POSIX files: /dev/stdin";
  std::string data;
  // A fixed seed gives the same text on each run, and the unsigned arithmetic wraps by definition.
  uint32_t state = 5;
  while (data.size() < (3u << 20)) {
    state = state * 1103515245u + 12345u;
    static const char* words[] = {"river ", "mill ", "runs ", "by ", "the ", "stone ", "water\n", "wheel, "};
    // Picks the word from bits 16 to 18, because the lowest bits of such a generator repeat after
    // very few steps.
    data += words[(state >> 16) % 8];
  }
  WriteFile(dir_ / "NAMED", data);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    RunOptions piped;
    piped.stdinData = data;
    piped.threads = threads;
    RunOptions named;
    named.threads = threads;
    // The reference is made with the same thread count, so only the way the input arrives differs
    // between the two streams.
    ASSERT_EQ(Run({"named", "named.z"}, named).status, 0);
    const RunResult r = Run({"/dev/stdin", "piped.z"}, piped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Finished("/DEV/STDIN", "PIPED.Z"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(FileText(dir_ / "PIPED.Z") == FileText(dir_ / "NAMED.Z"));
    RunOptions packed;
    packed.stdinData = FileText(dir_ / "PIPED.Z");
    const RunResult back = Run({"-d", "/dev/stdin", "back"}, packed);
    EXPECT_EQ(back.out, Finished("/DEV/STDIN", "BACK"));
    EXPECT_TRUE(FileText(dir_ / "BACK") == data);
  }
}

// ---- failures ------------------------------------------------------------------

TEST_F(CliTest, MissingInputIsReportedOnStandardOutput) {
  RunResult r = Run({"missing"});
  EXPECT_EQ(r.status, 1);
  // The banner and the empty bar are already out when opening the input fails, so the report
  // follows them. MaskAddress hides the address, which the test does not fix.
  EXPECT_EQ(MaskAddress(r.out), "Marrowen TOVRA v1.0 MISSING -> MISSING\r\n" + kBar +
                                    Report("EFOpenError", "Cannot open file MISSING."));
  EXPECT_EQ(r.err, "");
  // Quiet mode drops the banner and the bar, but not the report of a failure.
  r = Run({"-d", "-q", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFOpenError", "Cannot open file MISSING."));
  EXPECT_TRUE(Listing().empty());
}

TEST_F(CliTest, InputThatIsADirectoryCannotBeOpened) {
  fs::create_directory(dir_ / "SUB");
  const RunResult r = Run({"-q", "sub", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFOpenError", "Cannot open file SUB."));
  // The input is opened before the output is created, so a bad input leaves no empty output
  // behind.
  EXPECT_FALSE(fs::exists(dir_ / "OUT"));
}

TEST_F(CliTest, OutputThatCannotBeCreated) {
  WriteFile(dir_ / "IN", kText);
  RunResult r = Run({"-q", "in", "nodir/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFCreateError", "Cannot create file NODIR/OUT."));
  // A name that is exactly .dec leaves no name at all when compressing.
  WriteFile(dir_ / ".DEC", kText);
  r = Run({"-q", ".dec"});
  EXPECT_EQ(r.status, 1);
  // The output name is empty, so the dot here is the full stop that ends the message.
  EXPECT_EQ(MaskAddress(r.out), Report("EFCreateError", "Cannot create file ."));
  EXPECT_EQ(FileText(dir_ / ".DEC"), kText);
  EXPECT_EQ(Listing(), (std::vector<std::string>{".DEC", "IN"}));
}

TEST_F(CliTest, TruncatedStreamLeavesTheOutputUntouched) {
  const std::string packed = Packed();
  // The flag byte announces eight literals and none follow, so the data ends in the middle of a
  // group.
  WriteFile(dir_ / "CUT", packed.substr(0, 5));  // the header and a flag byte
  WriteFile(dir_ / "OUT", "old content");
  const RunResult r = Run({"-d", "cut", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out),
            "Marrowen TOVRA v1.0 CUT -> OUT\r\n" + kBar + Report("EReadError", "Stream read error."));
  EXPECT_EQ(FileText(dir_ / "OUT"), "old content");
  // No partial or temporary file may remain either.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"CUT", "OUT"}));
}

// Only the result for kText is kept, since most callers ask for it; another text runs the program
// again. The process id in the directory name keeps test processes running at the same time apart.
std::string Packed(const std::string& text) {
  // Computed by the program itself once, in its own directory.
  static std::string cached;
  if (!cached.empty() && text == kText) return cached;
  const fs::path dir = fs::temp_directory_path() / ("tovra-packed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WriteFile(dir / "T", text);
  const RunResult r = RunTool({"-q", "t", "p"}, dir);
  // ADD_FAILURE records the failure and carries on; the ASSERT macros can't be used in a function
  // that returns a value.
  if (r.status != 0)
    ADD_FAILURE() << "packing the sample ended with status " << r.status << ": " << r.out << r.err;
  std::string p = FileText(dir / "P");
  fs::remove_all(dir);
  if (text == kText) cached = p;
  return p;
}

TEST_F(CliTest, PackedSampleIsTheKnownStream) {
  // Anchors the helper above: the stream starts with the header and the
  // first group of literals.
  const std::string p = Packed();
  // 13 is the header (4), one flag byte and eight literals; stopping here keeps the indexing below
  // within the string.
  ASSERT_GE(p.size(), 13u);
  // The header holds the payload length, low byte first. The first byte is enough here: even with
  // nothing but literals the payload would be 56 + 7 = 63 bytes.
  EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(p[0])), p.size() - 4);
  // One bit for each item of the group, set for a literal: all eight are literals.
  EXPECT_EQ(static_cast<unsigned char>(p[4]), 0xFF);
  EXPECT_EQ(p.substr(5, 8), kText.substr(0, 8));
}

}  // namespace
}  // namespace tovra::test
