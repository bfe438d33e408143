// tovra benchmark: compression and decompression speed per level and input,
// against the reference scan and against zlib, all measured in one run.
//
//   tovra_bench [--size MB] [--reference-kb KB] [--repeat N] [--reference-repeat N]
//               [--only NAME] [--threads N] [file ...]
//
// Inputs are made by deterministic generators; files named on the command
// line are added. Times are CPU time of this thread, best of N runs (of the
// reference scan, best of --reference-repeat runs, 1 unless told), taken in
// rounds that time every codec of an input once each. The speed-up is
// taken on the bytes the reference scan reads, the first --reference-kb of
// the input: each reference run is followed by fast runs on them, and the
// best of those is set against the reference's best. A last row per input
// times one pass that only reads it, in the same rounds: the floor for
// inputs, such as long runs, that a codec can take at a glance. The
// library's optimal level has a row of its own (with --threads N, N threads
// and timed by the wall clock), and a last table sets its stream's size
// against the greedy levels' for each input.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/module.h"
#include "generators.h"
#include "lib/tovra.h"
#include "per_token.h"

namespace {

using tovra::test::Bytes;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads every byte once, eight at a time, as plainly as a codec could.
uint64_t ReadOnce(const Bytes& in) {
  uint64_t fold = 0;
  size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, in.data() + i, 8);
    fold ^= word;
  }
  for (; i < in.size(); ++i) fold ^= in[i];
  return fold;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// Fast runs on the reference's slice after each reference run.
constexpr int kSliceRuns = 3;

struct Input {
  std::string name;
  Bytes data;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes Tile(const Bytes& seed, size_t size) {
  Bytes out;
  out.reserve(size);
  while (out.size() < size && !seed.empty())
    out.insert(out.end(), seed.begin(),
               seed.begin() + static_cast<long>(std::min(seed.size(), size - out.size())));
  return out;
}

std::unique_ptr<tovra::TMemoryStream> Pack(const Bytes& in, tovra::MatchFinder f, bool fast) {
  tovra::CodecOptions o;
  o.strategy = fast ? f : tovra::test::CalledPerToken(f);
  return tovra::Compress(in.data(), static_cast<int32_t>(in.size()), o);
}

}  // namespace

int main(int argc, char** argv) {
  size_t sizeMB = 8;
  size_t referenceKB = 256;
  int repeat = 3;
  int referenceRepeat = 1;
  int threads = 1;   // of the optimal level
  std::string only;  // run only the inputs whose name holds this
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc)
      sizeMB = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--reference-kb" && i + 1 < argc)
      referenceKB = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else if (a == "--reference-repeat" && i + 1 < argc)
      referenceRepeat = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else
      files.push_back(a);
  }
  const size_t size = sizeMB << 20;
  using tovra::test::Shape;
  std::vector<Input> inputs = {
      {"source-like text", tovra::test::Generate(Shape::Text, size, 1)},
      {"xml", tovra::test::Generate(Shape::Xml, size, 2)},
      {"executable (this one)", Tile(ReadFile("/proc/self/exe"), size)},
      {"random", tovra::test::Generate(Shape::Random, size, 3)},
      {"zeros", tovra::test::Generate(Shape::Zeros, size, 4)},
      {"random over 2", tovra::test::Generate(Shape::Alphabet2, size, 5)},
      {"random over 4", tovra::test::Generate(Shape::Alphabet4, size, 6)},
      {"periodic 16-20", tovra::test::Generate(Shape::Periodic17, size, 7)},
      {"one long run", tovra::test::Generate(Shape::Run, size, 8)},
      {"repeats of 17", tovra::test::Generate(Shape::Repeat17, size, 9)},
  };
  for (const std::string& f : files) {
    Bytes d = ReadFile(f);
    if (d.empty()) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 1;
    }
    inputs.push_back({f, std::move(d)});
  }
  struct LevelInfo {
    const char* name;
    tovra::MatchFinder f;
  } levels[] = {{"0", tovra::FindMatchNone},
                {"1", tovra::FindMatch8},
                {"2", tovra::FindMatch16},
                {"3", tovra::FindMatch32}};

  // Stream sizes per input: levels 1..3 and the optimal level.
  struct Sizes {
    std::string name;
    size_t size;
    int64_t level[4];
    int64_t optimal;
  };
  std::vector<Sizes> sizes;
  std::printf(
      "| input | codec | ratio %% | compress MB/s | on the slice MB/s | reference MB/s | speed-up | "
      "decompress MB/s |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (const Input& in : inputs) {
    if (!only.empty() && in.name.find(only) == std::string::npos) continue;
    const Bytes refSlice(in.data.begin(),
                         in.data.begin() + static_cast<long>(std::min(in.data.size(), referenceKB << 10)));
    // Every figure of an input is taken in rounds, each round timing every
    // codec once, so that a slow spell of the machine falls on all of them
    // alike rather than on whichever ran then.
    struct Row {
      std::unique_ptr<tovra::TMemoryStream> packed, slowOut;
      double compress = 1e30, reference = 1e30, decompress = 1e30, onSlice = 1e30;
    } rows[4];
    struct ZRow {
      int level;
      std::unique_ptr<uint8_t[]> z;
      uLongf zsize = 0;
      double compress = 1e30, decompress = 1e30;
    } zrows[2] = {{1, nullptr}, {6, nullptr}};
    struct ORow {
      std::vector<uint8_t> stream;
      double compress = 1e30, decompress = 1e30;
    } optimal;
    optimal.stream.resize(tovra_compress_bound(in.data.size()) + 1);
    tovra_options optimalOptions;
    tovra_options_init(&optimalOptions);
    optimalOptions.threads = threads;
    size_t optimalSize = 0;
    const uLongf bound = compressBound(static_cast<uLong>(in.data.size()));
    double readOnce = 1e30;
    volatile uint64_t sink = 0;
    const auto timed = [](double& best, const auto& f) {
      const double t0 = CpuSeconds();
      f();
      best = std::min(best, CpuSeconds() - t0);
    };
    for (int round = 0; round < std::max(repeat, referenceRepeat); ++round) {
      for (int l = 0; l < 4; ++l) {
        Row& row = rows[l];
        if (round < repeat) {
          // The last round's output goes first, so that each round finds
          // the heap as the one before left it.
          row.packed.reset();
          timed(row.compress, [&] { row.packed = Pack(in.data, levels[l].f, true); });
          timed(row.decompress, [&] { tovra::Decompress(*row.packed, tovra::CodecOptions{}); });
        }
        if (round < referenceRepeat) {
          row.slowOut.reset();
          timed(row.reference, [&] { row.slowOut = Pack(refSlice, levels[l].f, false); });
          // The fast search on the same bytes right after, so that both
          // are timed on the same bytes in the same spells of the machine.
          for (int k = 0; k < kSliceRuns; ++k) {
            std::unique_ptr<tovra::TMemoryStream> out;
            timed(row.onSlice, [&] { out = Pack(refSlice, levels[l].f, true); });
          }
        }
      }
      if (round >= repeat) continue;
      {
        const double t0 = threads > 1 ? WallSeconds() : CpuSeconds();
        if (tovra_compress_with(in.data.data(), in.data.size(), optimal.stream.data(), optimal.stream.size(),
                                &optimalSize, TOVRA_LEVEL_OPTIMAL, &optimalOptions) != TOVRA_OK) {
          std::fprintf(stderr, "OPTIMAL LEVEL FAILED: %s\n", in.name.c_str());
          return 2;
        }
        optimal.compress = std::min(optimal.compress, (threads > 1 ? WallSeconds() : CpuSeconds()) - t0);
        timed(optimal.decompress, [&] {
          tovra::Decompress(optimal.stream.data(), static_cast<int32_t>(optimalSize), tovra::CodecOptions{});
        });
      }
      // zlib gets its output buffers inside the timing too, as the codec does.
      for (ZRow& z : zrows) {
        z.z.reset();
        timed(z.compress, [&] {
          z.z.reset(new uint8_t[bound]);
          z.zsize = bound;
          compress2(z.z.get(), &z.zsize, in.data.data(), static_cast<uLong>(in.data.size()), z.level);
        });
        timed(z.decompress, [&] {
          std::unique_ptr<uint8_t[]> back(new uint8_t[in.data.size()]);
          uLongf n = static_cast<uLongf>(in.data.size());
          uncompress(back.get(), &n, z.z.get(), z.zsize);
        });
      }
      // After zlib's inflate, as each codec's compression comes after
      // another's decompression: the input is no warmer than for them.
      timed(readOnce, [&] { sink = ReadOnce(in.data); });
    }
    for (int l = 0; l < 4; ++l) {
      const Row& row = rows[l];
      // The reference scan's stream on the slice must be the fast search's.
      const auto fastOut = Pack(refSlice, levels[l].f, true);
      if (row.slowOut->Size() != fastOut->Size() ||
          std::memcmp(row.slowOut->Memory(), fastOut->Memory(), static_cast<size_t>(fastOut->Size())) != 0) {
        std::fprintf(stderr, "MISMATCH: %s level %s\n", in.name.c_str(), levels[l].name);
        return 2;
      }
      const auto back = tovra::Decompress(*row.packed, tovra::CodecOptions{});
      if (static_cast<size_t>(back->Size()) != in.data.size() ||
          std::memcmp(back->Memory(), in.data.data(), in.data.size()) != 0) {
        std::fprintf(stderr, "ROUND TRIP FAILED: %s level %s\n", in.name.c_str(), levels[l].name);
        return 2;
      }
      const double fastMB = MBps(in.data.size(), row.compress);
      const double sliceMB = MBps(refSlice.size(), row.onSlice);
      const double refMB = MBps(refSlice.size(), row.reference);
      std::printf("| %s | tovra -c%s | %.1f | %.1f | %.1f | %.2f | %.0fx | %.0f |\n", in.name.c_str(),
                  levels[l].name, 100.0 * row.packed->Size() / static_cast<double>(in.data.size()), fastMB,
                  sliceMB, refMB, sliceMB / refMB, MBps(in.data.size(), row.decompress));
    }
    {
      std::vector<uint8_t> back(in.data.size() + 1);
      size_t n = 0;
      if (tovra_decompress(optimal.stream.data(), optimalSize, back.data(), back.size(), &n) != TOVRA_OK ||
          n != in.data.size() || std::memcmp(back.data(), in.data.data(), n) != 0) {
        std::fprintf(stderr, "ROUND TRIP FAILED: %s optimal level\n", in.name.c_str());
        return 2;
      }
      char codec[64];
      std::snprintf(codec, sizeof codec, threads > 1 ? "tovra optimal, %d threads" : "tovra optimal",
                    threads);
      std::printf("| %s | %s | %.1f | %.1f | | | | %.0f |\n", in.name.c_str(), codec,
                  100.0 * static_cast<double>(optimalSize) / static_cast<double>(in.data.size()),
                  MBps(in.data.size(), optimal.compress), MBps(in.data.size(), optimal.decompress));
      Sizes s{in.name, in.data.size(), {}, static_cast<int64_t>(optimalSize)};
      for (int l = 0; l < 4; ++l) s.level[l] = rows[l].packed->Size();
      sizes.push_back(s);
    }
    for (const ZRow& z : zrows)
      std::printf("| %s | zlib -%d | %.1f | %.1f | | | | %.0f |\n", in.name.c_str(), z.level,
                  100.0 * static_cast<double>(z.zsize) / static_cast<double>(in.data.size()),
                  MBps(in.data.size(), z.compress), MBps(in.data.size(), z.decompress));
    std::printf("| %s | read once | | %.1f | | | | |\n", in.name.c_str(), MBps(in.data.size(), readOnce));
    std::fflush(stdout);
  }
  std::printf("\n| input | level 1 | level 2 | level 3 | optimal | against the best of 1..3 |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const Sizes& s : sizes) {
    const int64_t greedy = std::min({s.level[1], s.level[2], s.level[3]});
    std::printf("| %s | %lld | %lld | %lld | %lld | %+.2f%% |\n", s.name.c_str(),
                static_cast<long long>(s.level[1]), static_cast<long long>(s.level[2]),
                static_cast<long long>(s.level[3]), static_cast<long long>(s.optimal),
                100.0 * static_cast<double>(s.optimal - greedy) / static_cast<double>(greedy));
  }
  return 0;
}
