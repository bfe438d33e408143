// The program's files through the library's streaming calls: the buffer
// calls' streams and data, and a failure raised in a callback passed on
// once the library has returned.
#include "cli/file_codec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "generators.h"
#include "lib/tovra.h"
#include "platform/errors.h"

namespace tovra {
namespace {

using test::Bytes;

// Each test works in its own folder under the system's temporary directory, named from the process
// id and the test's name, so tests running at the same time in separate processes don't share
// files.
class FileCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tovra-file-codec-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder under a reused process id, so it is emptied
    // first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  FileName Name(const char* name) const {
    FileName file((dir_ / name).string());
    file.exact = true;
    return file;
  }
  void Make(const char* name, const Bytes& bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the caller opens it.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened reads as empty.
  Bytes Content(const char* name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // Commit comes only after the call returns; if the call throws, it is skipped and both objects
  // are destroyed by unwinding.
  template <typename Call>
  void Transfer(const char* from, const char* to, Call&& call) const {
    ReadOnlyFile file(Name(from));
    FileSaver saver(Name(to));
    call(file, saver);
    saver.Commit();
  }
  std::filesystem::path dir_;
};

Bytes BufferStream(const Bytes& in, int level) {
  Bytes out(tovra_compress_bound(in.size()) + 1);
  size_t size = 0;
  EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level), TOVRA_OK);
  out.resize(size);
  return out;
}

TEST_F(FileCodec, GivesTheBufferCallsStreamAndData) {
  const Bytes in = test::Generate(test::Shape::Text, (1 << 20) + 70000, 5);
  Make("in", in);
  for (int level = 0; level <= 3; ++level) {
    for (int threads : {1, 0}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", threads " + std::to_string(threads));
      Transfer("in", "packed",
               [&](ReadOnlyFile& f, FileSaver& s) { CompressFileTo(f, s, level, threads, nullptr); });
      // Compared inside EXPECT_TRUE so that a mismatch does not print over a megabyte of bytes.
      EXPECT_TRUE(Content("packed") == BufferStream(in, level));
      Transfer("packed", "back", [&](ReadOnlyFile& f, FileSaver& s) { DecompressFileTo(f, s, nullptr); });
      EXPECT_TRUE(Content("back") == in);
    }
  }
}

// The callback receives two integers and no context, so its count lives here and must be reset
// before each run.
int reports = 0;
void FailAtTheThirdReport(int32_t, int32_t) {
  // Only the count of exactly 3 throws. A fourth call would return normally but leave the count at
  // 4, which the test's check of the count catches.
  if (++reports == 3) throw EInOutError(101);
}

// The report fails at its third call (a console that cannot be written):
// the call ends with that failure, the report is not called again, and the
// save is never made.
TEST_F(FileCodec, AFailingReportEndsTheCallWithItsFailure) {
  const Bytes in = test::Generate(test::Shape::Text, 3 << 20, 6);
  Make("in", in);
  Make("packed", BufferStream(in, 2));
  for (const int threads : {1, 4}) {
    for (const bool decompress : {false, true}) {
      SCOPED_TRACE(std::string(decompress ? "expanding" : "compressing") + ", threads " +
                   std::to_string(threads));
      reports = 0;
      // The file and the saver live inside the try block, so both are destroyed before the checks
      // after the handler look at the folder.
      try {
        ReadOnlyFile file(Name(decompress ? "packed" : "in"));
        FileSaver saver(Name("out"));
        if (decompress)
          DecompressFileTo(file, saver, FailAtTheThirdReport);
        else
          CompressFileTo(file, saver, 2, threads, FailAtTheThirdReport);
        ADD_FAILURE() << "no failure";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.Code(), 101);
      }
      EXPECT_EQ(reports, 3);
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
    }
  }
}

}  // namespace
}  // namespace tovra
