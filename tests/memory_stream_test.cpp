// The memory stream and its file operations.
#include "codec/memory_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace tovra {
namespace {

// These tests drive TMemoryStream through writes, seeks, resizing and file transfers, and pin down
// the class names and messages of its exceptions. Reads and writes share one position, which a
// write leaves behind its last byte, so a test moves it back before reading. The file tests share
// a fixture that gives each one its own directory and removes it afterwards.
TEST(MemoryStream, ReadsCopyAtMostWhatIsLeft) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(3);
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  s.SetPosition(4);
  // One byte is left and two are asked for: Read would copy the one, while ReadBuffer takes all or
  // throws.
  EXPECT_THROW(s.ReadBuffer(buf, 2), EReadError);
}

TEST(MemoryStream, SeekFromEachOrigin) {
  TMemoryStream s;
  s.SetSize(100);
  EXPECT_EQ(s.Seek(10, SeekOrigin::Beginning), 10);
  EXPECT_EQ(s.Seek(-4, SeekOrigin::Current), 6);
  EXPECT_EQ(s.Seek(-1, SeekOrigin::End), 99);
}

TEST(MemoryStream, SetSizeKeepsContentAndWritingPastTheEndGrows) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  // Shrinking pulls the position back from 6 to the new end.
  EXPECT_EQ(s.Position(), 3);
  s.SetSize(1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 3), "abc");
  // Moving past the end is allowed; the write of one byte at 2000 then makes the size 2001.
  s.SetPosition(2000);
  s.WriteBuffer("z", 1);
  EXPECT_EQ(s.Size(), 2001);
  EXPECT_EQ(s.Memory()[2000], 'z');
}

TEST(MemoryStream, WriteThatWouldPassTheSizeLimitFails) {
  TMemoryStream s;
  // 0x7FFFFFF0 is 2147483632, and 18 bytes more end at 2147483650, past the largest signed 32-bit
  // value, 2147483647.
  s.SetPosition(0x7FFFFFF0);
  try {
    s.WriteBuffer("0123456789abcdefgh", 18);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EStreamError");
    EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
  }
}

class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart the directories of tests that run at the same
    // time.
    dir_ = std::filesystem::temp_directory_path() /
           ("tovra-ms-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(StreamFiles, SaveWritesAllFromTheFirstByteAndLoadReadsItBack) {
  TMemoryStream s;
  s.WriteBuffer("content", 7);
  // The position is moved off 0 to show that saving ignores it.
  s.SetPosition(2);
  s.SaveToFile(Path("f"));
  TMemoryStream t;
  t.LoadFromFile(Path("f"));
  EXPECT_EQ(t.Size(), 7);
  EXPECT_EQ(t.Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Memory()), 7), "content");
  // Saving again empties the file first.
  TMemoryStream shorter;
  shorter.WriteBuffer("ab", 2);
  shorter.SaveToFile(Path("f"));
  EXPECT_EQ(std::filesystem::file_size(Path("f")), 2u);
}

TEST_F(StreamFiles, FailuresCarryTheirClassAndMessage) {
  TMemoryStream s;
  try {
    s.LoadFromFile(Path("missing"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFOpenError");
    EXPECT_EQ(e.Message(), "Cannot open file " + Path("missing"));
  }
  EXPECT_THROW(s.LoadFromFile(dir_.string()), EFOpenError);  // a directory
  try {
    // Saving does not create a missing directory.
    s.SaveToFile(Path("no-dir/f"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.Message(), "Cannot create file " + Path("no-dir/f"));
  }
}

// Codes with a text of their own give it; 28 has none and shows the fallback, which carries the
// number.
TEST(Failures, InOutErrorMessagesFollowTheCode) {
  const std::pair<int, const char*> rows[] = {{2, "File not found"},
                                              {3, "Invalid filename"},
                                              {4, "Too many open files"},
                                              {5, "File access denied"},
                                              {100, "Read beyond end of file"},
                                              {101, "Disk full"},
                                              {106, "Invalid numeric input"},
                                              {28, "I/O error 28"}};
  for (auto [code, message] : rows) {
    EInOutError e(code);
    EXPECT_STREQ(e.ClassName(), "EInOutError");
    EXPECT_EQ(e.Message(), message);
  }
}

}  // namespace
}  // namespace tovra
