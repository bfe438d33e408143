// Saves as a library's caller makes them: several at once in one process,
// exact names, and a process that handles signals of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {
namespace {

class Saves : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tovra-saves-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Content(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

// Two saves under way at once, one committed and one given up, in either
// order of ending: each temporary file goes, whichever ends first.
TEST_F(Saves, SavesUnderWayAtOnceEachLeaveNothingBehind) {
  for (const bool committedFirst : {true, false}) {
    SCOPED_TRACE(committedFirst ? "committed first" : "given up first");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto kept = std::make_unique<FileSaver>(FileName(Path("kept")));
    auto dropped = std::make_unique<FileSaver>(FileName(Path("dropped")));
    kept->Write("kept", 4);
    dropped->Write("dropped", 7);
    EXPECT_EQ(Entries().size(), 2u);  // the two temporary files
    if (committedFirst) {
      kept->Commit();
      kept.reset();
      dropped.reset();
    } else {
      dropped.reset();
      kept->Commit();
      kept.reset();
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"kept"});
    EXPECT_EQ(Content(Path("kept")), "kept");
  }
}

// A replaced file's old content, which has the temporary name after the
// exchange, is removed, though another save was given up meanwhile.
TEST_F(Saves, ReplacingAfterAnotherSaveWasGivenUpRemovesTheOldFile) {
  { std::ofstream(Path("old")) << "old content"; }
  auto other = std::make_unique<FileSaver>(FileName(Path("other")));
  FileSaver replace{FileName(Path("old"))};
  replace.Write("new", 3);
  other.reset();
  replace.Commit();
  EXPECT_EQ(Entries(), std::vector<std::string>{"old"});
  EXPECT_EQ(Content(Path("old")), "new");
}

// An exact name means that file alone: no other letter case is read, and a
// new file is made beside one whose name differs only in case.
TEST_F(Saves, ExactNamesFindNoOtherLetterCase) {
  { std::ofstream(Path("UPPER.TXT")) << "upper"; }
  FileName input(Path("upper.txt"));
  input.exact = true;
  EXPECT_THROW(ReadOnlyFile{input}, EFOpenError);
  EXPECT_NO_THROW(ReadOnlyFile{FileName(Path("upper.txt"))});  // the program's names do find it

  FileSaver saver(input);
  saver.Write("lower", 5);
  saver.Commit();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"UPPER.TXT", "upper.txt"}));
  EXPECT_EQ(Content(Path("UPPER.TXT")), "upper");
  EXPECT_EQ(Content(Path("upper.txt")), "lower");
}

// However many saves are under way at once, a signal that ends the
// process removes every temporary file first (the slots that register
// them are not a fixed number).
TEST_F(Saves, ASignalRemovesEveryTemporaryFileOfManySavesAtOnce) {
  const std::string folder = dir_.string();
  EXPECT_EXIT(
      {
        std::vector<std::unique_ptr<FileSaver>> savers;
        for (int i = 0; i < 150; ++i) {
          savers.push_back(std::make_unique<FileSaver>(FileName(folder + "/out" + std::to_string(i))));
          savers.back()->Write("x", 1);
        }
        size_t temporaries = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
          temporaries += e.path().filename().string().rfind(".tovra", 0) == 0;
        if (temporaries != savers.size()) ::_exit(2);
        ::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

extern "C" void HostHandler(int) {}

// A handler that the process set itself stays after a save; a signal left
// to its default is taken over, so that it removes a temporary file.
TEST_F(Saves, SignalsTheProcessHandlesStayItsOwn) {
  struct sigaction own {};
  own.sa_handler = HostHandler;
  ASSERT_EQ(::sigaction(SIGUSR1, &own, nullptr), 0);
  FileSaver saver{FileName(Path("out"))};
  saver.Write("x", 1);
  saver.Commit();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &HostHandler);
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, SIG_DFL);
  ::signal(SIGUSR1, SIG_DFL);
}

// A new file's mode is the usual one under the process's mask, which the
// save reads without changing it.
TEST_F(Saves, NewFilesGetTheModeUnderTheMask) {
  const mode_t old = ::umask(027);
  FileSaver saver{FileName(Path("new"))};
  saver.Write("x", 1);
  saver.Commit();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace tovra
