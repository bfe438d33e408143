// End-to-end, the Windows build under Wine: the input shared with other
// programs as Windows programs share files, writers kept out only while a
// file is saved in place, an output held by another program found before
// the work, the old file's attributes kept, and a link as output followed to
// the file it leads to. Another program is tests/windows/hold_file.cpp
// (TOVRA_HOLD_FILE), run under the same runner.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tool_runner.h"

namespace tovra::test {
namespace {

namespace fs = std::filesystem;

const char* HoldFilePath() { return std::getenv("TOVRA_HOLD_FILE"); }

const std::string kText = "The river runs by the mill; the mill runs by the river.\n";

RunOptions AsHelper() {
  RunOptions o;
  o.program = HoldFilePath();
  return o;
}

// Another program that holds a file open, with the access and sharing
// asked, for as long as this object lives.
class Holder {
 public:
  Holder(const fs::path& dir, const std::string& access, const std::string& share, const std::string& file)
      : stop_(dir.string() + ".stop") {
    for (int tries = 0; tries < 3 && !held_; ++tries) {
      started_ = StartTool({"hold", access, share, file, stop_}, dir, AsHelper());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < until) {
        output_ = FileText(started_->outName);
        if (output_.find('\n') != std::string::npos) break;
        int status = 0;
        if (::waitpid(started_->pid, &status, WNOHANG) == started_->pid) {  // a runner that failed
          started_->pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      held_ = output_ == "held\n";
      if (!held_) Stop();
      if (output_.rfind("error", 0) == 0) break;  // the open itself failed: no use trying again
    }
  }
  ~Holder() { Stop(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Held() const { return held_; }
  const std::string& Output() const { return output_; }

 private:
  void Stop() {
    if (!started_) return;
    WriteFile(stop_, "");
    if (started_->pid > 0) FinishTool(std::move(started_));
    started_.reset();
    std::error_code ec;
    fs::remove(stop_, ec);
  }

  std::string stop_;
  std::unique_ptr<StartedTool> started_;
  std::string output_;
  bool held_ = false;
};

class WindowsFiles : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (!WindowsBuild() || HoldFilePath() == nullptr)
      GTEST_SKIP() << "the Windows build, with tovra_hold_file as TOVRA_HOLD_FILE";
  }
  // What the helper writes, run once to its end.
  std::string Helper(const std::vector<std::string>& args) { return RunTool(args, dir_, AsHelper()).out; }
  // A file's attributes, after setting them to `set` where given.
  unsigned Attributes(const std::string& file, const std::string& set = "") {
    const std::string out = Helper(set.empty() ? std::vector<std::string>{"attributes", file}
                                               : std::vector<std::string>{"attributes", file, set});
    EXPECT_NE(out.rfind("error", 0), 0u) << out;
    return static_cast<unsigned>(std::stoul(out, nullptr, 16));
  }
  // No temporary file is left.
  void ExpectNoTemporaryFile() {
    for (const std::string& name : Listing()) EXPECT_NE(name.rfind(".tovra", 0), 0u) << name;
  }
};

// ---- sharing -------------------------------------------------------------------

struct SharingCase {
  const char* label;
  const char* held;  // the file the other program holds
  const char* access;
  const char* share;
  std::vector<std::string> args;
  std::string report;  // empty where the run ends well
  // Where the run ends well: the file written, and whether it holds the
  // stream (or the text).
  const char* written;
  bool packed;
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.label; }

class Sharing : public WindowsFiles, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(Sharing, IsAsOtherWindowsPrograms) {
  const SharingCase& c = GetParam();
  std::string text;
  for (int i = 0; i < 100; ++i) text += kText;
  WriteFile(dir_ / "IN", text);
  ASSERT_EQ(Run({"-q", "in", "packed"}).status, 0);
  const std::string packed = FileText(dir_ / "PACKED");
  WriteFile(dir_ / "OUT", "the output as it was");
  const std::string heldBefore = FileText(dir_ / c.held);

  RunResult r;
  {
    const Holder holder(dir_, c.access, c.share, c.held);
    ASSERT_TRUE(holder.Held()) << holder.Output();
    r = Run(c.args);
  }
  if (c.report.empty()) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FileText(dir_ / c.written), c.packed ? packed : text);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(MaskAddress(r.out), c.report);
    EXPECT_EQ(FileText(dir_ / c.held), heldBefore);
  }
  ExpectNoTemporaryFile();
}

const std::string kInputInUse = Report("EFOpenError", "Cannot open file IN.");
const std::string kOutputInUse = Report("EFCreateError", "Cannot create file OUT.");

INSTANTIATE_TEST_SUITE_P(
    Windows, Sharing,
    ::testing::Values(
        // The input read while another program reads or writes it, as long
        // as that program shares it.
        SharingCase{"input_read_elsewhere", "IN", "r", "rwd", {"-q", "in", "out"}, "", "OUT", true},
        SharingCase{"input_written_elsewhere", "IN", "w", "rwd", {"-q", "in", "out"}, "", "OUT", true},
        SharingCase{"input_shared_for_reading_only", "IN", "r", "r", {"-q", "in", "out"}, "", "OUT", true},
        SharingCase{
            "stream_read_elsewhere", "PACKED", "r", "rwd", {"-d", "-q", "packed", "out"}, "", "OUT", false},
        SharingCase{"input_not_shared", "IN", "r", "-", {"-q", "in", "out"}, kInputInUse, "", false},
        // In place: a reader may stay; a writer would go on writing to the
        // old file, and one that does not share deletion keeps it in place.
        SharingCase{"in_place_read_elsewhere", "IN", "r", "rwd", {"-q", "in"}, "", "IN", true},
        SharingCase{"in_place_written_elsewhere", "IN", "w", "rwd", {"-q", "in"}, kInputInUse, "", false},
        SharingCase{"in_place_not_shared_for_deletion",
                    "IN",
                    "r",
                    "rw",
                    {"-q", "in"},
                    Report("EFCreateError", "Cannot create file IN."),
                    "",
                    false},
        // An output another program holds.
        SharingCase{"output_shared_for_deletion", "OUT", "r", "rwd", {"-q", "in", "out"}, "", "OUT", true},
        SharingCase{"output_not_shared_for_deletion",
                    "OUT",
                    "rw",
                    "rw",
                    {"-q", "in", "out"},
                    kOutputInUse,
                    "",
                    false}),
    [](const ::testing::TestParamInfo<SharingCase>& i) { return std::string(i.param.label); });

// While the program works, another program may open the input for writing,
// unless it is saved in place. The program is stopped in the middle of its
// work (it has the input open, and the input is not yet replaced) while the
// other program tries.
struct WhileWorking {
  const char* label;
  std::vector<std::string> args;
  std::string opening;  // what the other program's open gives
};

void PrintTo(const WhileWorking& c, std::ostream* os) { *os << c.label; }

class WritersWhileWorking : public WindowsFiles, public ::testing::WithParamInterface<WhileWorking> {};

bool HasOpen(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec) == file) return true;
  }
  return false;
}

TEST_P(WritersWhileWorking, AreKeptOutOnlyFromAFileSavedInPlace) {
  const WhileWorking& c = GetParam();
  std::string data(32 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteFile(dir_ / "IN", data);
  RunOptions o;
  o.threads = "1";
  auto started = Start(c.args, o);
  ASSERT_GT(started->pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Once the temporary file is there, the save is set up (a file saved in
  // place held): the work has begun.
  auto saving = [&] {
    for (const std::string& name : Listing())
      if (name.rfind(".tovra", 0) == 0) return true;
    return false;
  };
  while (!(HasOpen(started->pid, dir_ / "IN") && saving()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ::kill(started->pid, SIGSTOP);
  // Still in the middle: the input open and not yet replaced.
  const bool working = HasOpen(started->pid, dir_ / "IN") && saving() && FileText(dir_ / "IN") == data;
  const std::string opening = Helper({"open", "w", "rwd", "IN"});
  ::kill(started->pid, SIGCONT);
  const RunResult r = FinishTool(std::move(started));
  ASSERT_TRUE(working) << "the program was not stopped in the middle of its work";
  EXPECT_EQ(opening, c.opening);
  EXPECT_EQ(r.status, 0) << r.out;
  ExpectNoTemporaryFile();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WritersWhileWorking,
    ::testing::Values(WhileWorking{"into_another_file", {"-c1", "-q", "in", "out"}, "opened\n"},
                      WhileWorking{"in_place", {"-c1", "-q", "in"}, "error 32\n"}),
    [](const ::testing::TestParamInfo<WhileWorking>& i) { return std::string(i.param.label); });

// ---- what the new content keeps --------------------------------------------------

TEST_F(WindowsFiles, NewContentKeepsTheOldFilesAttributes) {
  constexpr unsigned kHidden = 0x2, kSystem = 0x4, kReadOnly = 0x1;
  WriteFile(dir_ / "IN", kText);
  WriteFile(dir_ / "OUT", "the output as it was");
  ASSERT_EQ(Attributes("OUT", "6") & 7, kHidden | kSystem);
  ASSERT_EQ(Attributes("IN", "2") & 7, kHidden);
  ASSERT_EQ(Run({"-q", "in", "out"}).status, 0);
  ASSERT_EQ(Run({"-q", "in"}).status, 0);  // in place
  EXPECT_EQ(Attributes("OUT") & (kHidden | kSystem | kReadOnly), kHidden | kSystem);
  EXPECT_EQ(Attributes("IN") & (kHidden | kSystem | kReadOnly), kHidden);
  EXPECT_EQ(FileText(dir_ / "IN"), FileText(dir_ / "OUT"));
  ExpectNoTemporaryFile();
}

TEST_F(WindowsFiles, ReadOnlyOutputIsFoundAndKept) {
  WriteFile(dir_ / "IN", kText);
  WriteFile(dir_ / "OUT", "the output as it was");
  ASSERT_EQ(Attributes("OUT", "1") & 1, 1u);  // read-only
  const RunResult r = Run({"-q", "in", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFCreateError", "Cannot create file OUT."));
  EXPECT_EQ(FileText(dir_ / "OUT"), "the output as it was");
  ExpectNoTemporaryFile();
}

// ---- links -----------------------------------------------------------------------

TEST_F(WindowsFiles, LinkAsOutputReplacesTheFileItLeadsTo) {
  WriteFile(dir_ / "IN", kText);
  fs::create_directory(dir_ / "REAL");
  WriteFile(dir_ / "REAL" / "DATA", "the target as it was");
  fs::create_symlink("REAL/DATA", dir_ / "LINK");
  ASSERT_EQ(Run({"-q", "in", "packed"}).status, 0);
  ASSERT_EQ(Run({"-q", "in", "link"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINK"));
  EXPECT_EQ(FileText(dir_ / "REAL" / "DATA"), FileText(dir_ / "PACKED"));
  fs::create_symlink("NOWHERE", dir_ / "DANGLING");
  const RunResult r = Run({"-q", "in", "dangling"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFCreateError", "Cannot create file DANGLING."));
  EXPECT_TRUE(fs::is_symlink(dir_ / "DANGLING"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"DANGLING", "IN", "LINK", "PACKED", "REAL"}));
  EXPECT_EQ(fs::directory_iterator(dir_ / "REAL")->path().filename(), "DATA");
}

}  // namespace
}  // namespace tovra::test
