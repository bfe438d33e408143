// Faults around the program: files it may not read or write, limits hit
// part-way, a console that cannot be written, damaged streams. In each the
// failure is reported, the exit status is 1, the input and any existing
// output are as they were, and no temporary file is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "generators.h"
#include "tool_runner.h"

namespace tovra::test {
namespace {

namespace fs = std::filesystem;

std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += static_cast<char>(rng());
  return s;
}

class Faults : public ToolTest {
 protected:
  // A file the unprivileged user may read (and write, when `writable`).
  void Make(const fs::path& p, const std::string& content, bool writable = false) {
    WriteFile(p, content);
    fs::permissions(p, writable ? fs::perms(0666) : fs::perms(0644));
  }
};

TEST_F(Faults, OutputDirectoryNotWritable) {
  if (WindowsBuild()) GTEST_SKIP() << "POSIX permissions";
  Make(dir_ / "IN", "some text some text some text");
  fs::create_directory(dir_ / "RO");
  fs::permissions(dir_ / "RO", fs::perms(0555));
  RunOptions o;
  o.unprivileged = true;
  const RunResult r = Run({"-q", "in", "ro/out"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFCreateError", "Cannot create file RO/OUT."));
  EXPECT_TRUE(fs::is_empty(dir_ / "RO"));
  EXPECT_EQ(FileText(dir_ / "IN"), "some text some text some text");
}

TEST_F(Faults, OutputNameIsADirectory) {
  Make(dir_ / "IN", "data");
  fs::create_directory(dir_ / "SUB");
  WriteFile(dir_ / "SUB" / "KEEP", "x");
  const RunResult r = Run({"-q", "in", "sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFCreateError", "Cannot create file SUB."));
  EXPECT_EQ(FileText(dir_ / "SUB" / "KEEP"), "x");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"IN", "SUB"}));
}

TEST_F(Faults, FileSizeLimitPartWayThroughTheSave) {
  if (WindowsBuild()) GTEST_SKIP() << "no file-size limit there";
  const std::string data = RandomText(50000, 1);  // compresses to more than it is
  RunOptions o;
  o.fileSizeLimit = 20000;
  // A new output.
  Make(dir_ / "IN", data);
  RunResult r = Run({"-q", "in", "out"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EWriteError", "Stream write error."));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"IN"}));
  // An existing output, and compressing in place.
  WriteFile(dir_ / "OUT", "previous");
  r = Run({"-q", "in", "out"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FileText(dir_ / "OUT"), "previous");
  r = Run({"-q", "in"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EWriteError", "Stream write error."));
  EXPECT_EQ(FileText(dir_ / "IN"), data);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"IN", "OUT"}));
}

// Memory is bounded by the window and the buffers, not by the file: under
// an address-space limit well below the file's size, both ways work.
// (One thread: each further thread reserves address space of its own.)
TEST_F(Faults, AddressSpaceLimitBelowTheFileSize) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  if (WindowsBuild()) GTEST_SKIP() << "no address-space limit there";
  SparseZeros(dir_ / "BIG", 160u << 20);
  WriteFile(dir_ / "OUT", "previous");
  RunOptions o;
  o.addressSpaceLimit = 64u << 20;
  o.threads = "1";
  RunResult r = Run({"-q", "big", "out"}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  r = Run({"-d", "-q", "out", "back"}, o);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(dir_ / "BACK"), 160u << 20);
  std::ifstream back(dir_ / "BACK", std::ios::binary);
  std::vector<char> block(1 << 20);
  bool zeros = true;
  while (back.read(block.data(), static_cast<std::streamsize>(block.size())) || back.gcount() > 0) {
    zeros = zeros && std::all_of(block.begin(), block.begin() + back.gcount(), [](char c) { return c == 0; });
    if (!back) break;
  }
  EXPECT_TRUE(zeros);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"BACK", "BIG", "OUT"}));
}

// The peak resident memory stays within 64 MiB and 16 MiB per thread when
// compressing, 64 MiB when decompressing, whatever the file's size; the
// stream is the same at every thread count.
TEST_F(Faults, PeakMemoryIsBoundedByThreadsNotByTheFile) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory would be counted";
#endif
  // Under Wine the Windows program runs in the process that is waited for.
  // 192 MiB of text-like data, each MiB a little different from the last.
  const Bytes unit = Generate(Shape::Text, 1 << 20, 41);
  {
    std::ofstream f(dir_ / "IN", std::ios::binary);
    Bytes block = unit;
    for (int k = 0; k < 192; ++k) {
      std::memcpy(block.data() + 1000 * k % (block.size() - 8), &k, sizeof k);
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  std::string first;
  for (const char* threads : {"1", "4", "15"}) {
    RunOptions o;
    o.threads = threads;
    const RunResult r = Run({"-q", "in", "out"}, o);
    ASSERT_EQ(r.status, 0) << r.out;
    const int64_t bound = (64 + 16 * std::atoi(threads)) << 10;
    EXPECT_LE(r.peakKiB, bound) << threads << " threads";
    const std::string out = FileText(dir_ / "OUT");
    if (first.empty()) first = out;
    EXPECT_TRUE(out == first) << threads << " threads: another stream";
  }
  const RunResult r = Run({"-d", "-q", "out", "back"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_LE(r.peakKiB, 64 << 10);
  EXPECT_TRUE(FileText(dir_ / "BACK") == FileText(dir_ / "IN"));

  // An output that cannot go back to its header (here the standard
  // output) waits in a scratch file, not in memory; where no scratch file
  // can be made, in memory, with the same bytes.
  if (WindowsBuild()) return;
  RunOptions o;
  o.threads = "4";
  RunResult held = Run({"-q", "in", "/dev/stdout"}, o);
  ASSERT_EQ(held.status, 0);
  EXPECT_LE(held.peakKiB, (64 + 16 * 4) << 10);
  EXPECT_TRUE(held.out == first) << "another stream through the standard output";
  o.environment = {{"TMPDIR", (dir_ / "NOWHERE").string()}};
  held = Run({"-q", "in", "/dev/stdout"}, o);
  ASSERT_EQ(held.status, 0);
  EXPECT_TRUE(held.out == first) << "another stream with no scratch file";
  EXPECT_EQ(Listing(), (std::vector<std::string>{"BACK", "IN", "OUT"}));
}

// Threads that cannot be had, or whose memory cannot be: the run goes on
// with those it has (the calling thread at least), with the one-thread
// stream, and leaves no temporary file.
struct ThreadLimit {
  const char* name;
  rlim_t addressSpace;  // bytes
  rlim_t processes;
};

class ThreadLimits : public Faults, public ::testing::WithParamInterface<ThreadLimit> {};

TEST_P(ThreadLimits, GiveTheOneThreadStream) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  if (WindowsBuild()) GTEST_SKIP() << "no such limits there";
  const ThreadLimit& c = GetParam();
  if (c.processes != RLIM_INFINITY && !RunningAsRoot()) GTEST_SKIP() << "runs as another user";
  const Bytes text = Generate(Shape::Text, 50000000, 44);
  const std::string data(text.begin(), text.end());
  Make(dir_ / "ONE", data, true);
  RunOptions one;
  one.threads = "1";
  ASSERT_EQ(Run({"-q", "one"}, one).status, 0);
  fs::permissions(dir_, fs::perms(0777));
  Make(dir_ / "F", data, true);
  RunOptions o;
  o.threads = "15";
  o.addressSpaceLimit = c.addressSpace;
  o.processLimit = c.processes;
  o.unprivileged = c.processes != RLIM_INFINITY;  // root is not held to it
  const RunResult r = Run({"-q", "f"}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileText(dir_ / "F") == FileText(dir_ / "ONE"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"F", "ONE"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ThreadLimits,
    ::testing::Values(ThreadLimit{"address_space_100000_kib", 100000u << 10, RLIM_INFINITY},
                      ThreadLimit{"address_space_150000_kib", 150000u << 10, RLIM_INFINITY},
                      ThreadLimit{"address_space_200000_kib", 200000u << 10, RLIM_INFINITY},
                      ThreadLimit{"no_other_process", RLIM_INFINITY, 1},
                      ThreadLimit{"three_processes", RLIM_INFINITY, 3}),
    [](const ::testing::TestParamInfo<ThreadLimit>& i) { return std::string(i.param.name); });

// A source whose size is not known (a named pipe here, fed from a file)
// waits in a scratch file, not in memory: compressing on one thread and
// expanding stay within their bounds whatever its size, with the same
// bytes as from a file. (The test holds no large buffer: the program's
// peak counts what it shares with the test before it starts.)
TEST_F(Faults, PipedInputsAreNotHeldInMemory) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory would be counted";
#endif
  if (WindowsBuild()) GTEST_SKIP() << "named pipes as POSIX has them";
  {
    // 128 MiB of text-like data, each MiB a little different from the last.
    const Bytes unit = Generate(Shape::Text, 1 << 20, 45);
    std::ofstream f(dir_ / "IN", std::ios::binary);
    Bytes block = unit;
    for (int k = 0; k < 128; ++k) {
      std::memcpy(block.data() + 1000 * k % (block.size() - 8), &k, sizeof k);
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  RunOptions one;
  one.threads = "1";
  ASSERT_EQ(Run({"-q", "in", "fromfile"}, one).status, 0);
  const fs::path pipe = dir_ / "PIPE";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The file given through the pipe, as a program's output would be.
  auto through = [&](const fs::path& file) {
    return std::thread([pipe, file] {
      std::ifstream from(file, std::ios::binary);
      std::ofstream to(pipe, std::ios::binary);
      to << from.rdbuf();
    });
  };
  std::thread feeder = through(dir_ / "IN");
  RunResult r = Run({"-q", "pipe", "frompipe"}, one);
  feeder.join();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_LE(r.peakKiB, 80 << 10);
  EXPECT_TRUE(FileText(dir_ / "FROMPIPE") == FileText(dir_ / "FROMFILE"));
  feeder = through(dir_ / "FROMFILE");
  r = Run({"-d", "-q", "pipe", "back"}, one);
  feeder.join();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_LE(r.peakKiB, 16 << 10);
  EXPECT_TRUE(FileText(dir_ / "BACK") == FileText(dir_ / "IN"));
  // A device without end: the format's limit, while it is read.
  r = Run({"-q", "/dev/zero", "zeros"}, one);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EStreamError", "Out of memory while expanding memory stream."));
  EXPECT_LE(r.peakKiB, 80 << 10);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"BACK", "FROMFILE", "FROMPIPE", "IN", "PIPE"}));
}

TEST_F(Faults, InputThatCannotBeRead) {
  if (WindowsBuild()) GTEST_SKIP() << "POSIX permissions and links";
  Make(dir_ / "SECRET", "hidden");
  fs::permissions(dir_ / "SECRET", fs::perms::none);
  RunOptions o;
  o.unprivileged = true;
  RunResult r = Run({"-q", "secret", "out"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFOpenError", "Cannot open file SECRET."));
  // A name whose file has gone: a link to nothing.
  fs::create_symlink(dir_ / "GONE-TARGET", dir_ / "GONE");
  r = Run({"-q", "gone", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(MaskAddress(r.out), Report("EFOpenError", "Cannot open file GONE."));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"GONE", "SECRET"}));
}

TEST_F(Faults, ConsoleThatCannotBeWritten) {
  Make(dir_ / "IN", "some text");
  WriteFile(dir_ / "OUT", "previous");
  for (Stdout mode : {Stdout::Closed, Stdout::DevFull}) {
    RunOptions o;
    o.stdoutMode = mode;
    const RunResult r = Run({"in", "out"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(FileText(dir_ / "OUT"), "previous");  // it failed before the save
  }
  // Quiet, nothing is written to the console, and the run succeeds.
  RunOptions o;
  o.stdoutMode = Stdout::DevFull;
  EXPECT_EQ(Run({"-q", "in", "out"}, o).status, 0);
  EXPECT_NE(FileText(dir_ / "OUT"), "previous");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"IN", "OUT"}));
}

TEST_F(Faults, WriteThroughALinkKeepsTheLinkAndTheTargetsMode) {
  if (WindowsBuild()) GTEST_SKIP() << "POSIX links and modes";
  fs::create_directory(dir_ / "REAL");
  Make(dir_ / "REAL" / "DATA", "abcabcabcabcabc");
  fs::permissions(dir_ / "REAL" / "DATA", fs::perms(0640));
  fs::create_symlink("REAL/DATA", dir_ / "LINK");
  ASSERT_EQ(Run({"-q", "link"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINK"));
  EXPECT_EQ(fs::status(dir_ / "REAL" / "DATA").permissions(), fs::perms(0640));
  EXPECT_EQ(FileText(dir_ / "REAL" / "DATA").size(), 4 + 1 + 3 + 2u);
}

TEST_F(Faults, DamagedStreamsAtEveryCutPoint) {
  const std::string text =
      "The quick brown fox jumps over the lazy dog; the lazy dog sleeps. "
      "The quick brown fox jumps again.";
  WriteFile(dir_ / "T", text);
  ASSERT_EQ(Run({"-q", "t", "packed"}).status, 0);
  const std::string packed = FileText(dir_ / "PACKED");
  fs::remove(dir_ / "T");
  WriteFile(dir_ / "OUT", "previous");
  const bool slow = std::getenv("TOVRA_RUNNER") != nullptr;
  // Past the header, every cut is cut short (the payload is shorter than
  // the header says): a read error, and the output as it was. Fewer than 4
  // bytes are an empty stream.
  for (size_t cut = 0; cut < packed.size(); cut += slow ? 7 : 1) {
    WriteFile(dir_ / "CUT", packed.substr(0, cut));
    const RunResult r = Run({"-d", "-q", "cut", "out"});
    if (cut < 4) {
      EXPECT_EQ(r.status, 0) << cut;
      EXPECT_EQ(FileText(dir_ / "OUT"), "") << cut;
      WriteFile(dir_ / "OUT", "previous");
    } else {
      EXPECT_EQ(r.status, 1) << cut;
      EXPECT_EQ(MaskAddress(r.out), Report("EReadError", "Stream read error.")) << cut << r.err;
      EXPECT_EQ(FileText(dir_ / "OUT"), "previous") << cut;
    }
  }
  // Corrupted bytes: any result, or a clean failure; never a crash.
  for (size_t at = 4; at < packed.size(); at += slow ? 9 : 3) {
    std::string bad = packed;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    WriteFile(dir_ / "BAD", bad);
    const RunResult r = Run({"-d", "-q", "bad", "junk"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << at;
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"BAD", "CUT", "JUNK", "OUT", "PACKED"}));
}

TEST_F(Faults, InputBeyondTheSizeLimitFailsBeforeAnythingIsWritten) {
  { std::ofstream f(dir_ / "HUGE", std::ios::binary); }
  fs::resize_file(dir_ / "HUGE", (uintmax_t{1} << 31));  // sparse: 2 GiB, one byte too many
  WriteFile(dir_ / "OUT", "previous");
  for (const char* op : {"-c2", "-d"}) {
    const RunResult r = Run({op, "-q", "huge", "out"});
    EXPECT_EQ(r.status, 1) << op;
    EXPECT_EQ(MaskAddress(r.out), Report("EStreamError", "Out of memory while expanding memory stream."))
        << op;
    EXPECT_EQ(FileText(dir_ / "OUT"), "previous");
  }
  EXPECT_EQ(Listing(), (std::vector<std::string>{"HUGE", "OUT"}));
}

}  // namespace
}  // namespace tovra::test
