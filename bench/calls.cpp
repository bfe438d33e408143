// Per-call figures: slices of real text of 1 KiB, 4 KiB, 64 KiB and 1 MiB
// compressed and decompressed one call each, tovra at level 2 (through a
// compressor used again, through the push calls of an encoder and a
// decoder used again, and through tovra_compress) against lz4 (fast,
// and HC), zstd level 1 and libdeflate level 1, each peer with its state
// made once and used again, all in one run pinned to one core.
//
//   tovra_calls_bench [--rounds N] [--budget MB] [file ...]
//
// The text is the files named, one after the other; without any, the C++
// standard library's headers under /usr/include/c++ (the newest version
// there, in sorted order). Each size cuts the first --budget MB of it
// (8 unless told) into slices. A round times every codec once on all the
// slices of a size, compression then decompression; the figures are the
// best of --rounds rounds (5 unless told), as CPU time of this thread per
// call. Then one more pass per codec, untimed, counts the heap allocations
// (malloc and its kin, operator new among them) per call and the bytes
// they asked for. A last row per size times tovra_stream_levels on
// tovra's level-2 streams (its speed in the data's bytes).
//
//   tovra_calls_bench --whole [--rounds N] file ...
//
// decodes each file whole instead (one level-2 stream of it, one of lz4's
// default), in interleaved rounds: tovra_decompress, tovra_decompress_stream
// from memory to a sink that only counts (the program's path, less its
// reads and writes) and LZ4_decompress_safe, best of --rounds (15 unless
// told), each against LZ4_decompress_safe.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "lib/tovra.h"

#if defined(TOVRA_BENCH_LZ4)
#include <lz4.h>
#include <lz4hc.h>
#endif
#if defined(TOVRA_BENCH_ZSTD)
#include <zstd.h>
#endif
#if defined(TOVRA_BENCH_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// The clock runs only while the calling thread is on a CPU, so time spent waiting is left out, and
// so is work done by another thread. The start point means nothing by itself: callers subtract two
// readings, and 1 s plus 500000000 ns reads as 1.5.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A file that cannot be opened comes back as an empty vector, not as an error, so callers have to
// judge by the size. The streambuf iterators copy raw bytes; formatted reading would skip
// whitespace.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The C++ library's headers of the newest version installed, in sorted order.
std::vector<std::string> LibraryHeaders() {
  namespace fs = std::filesystem;
  // With an error code given, opening a missing or unreadable directory yields an empty range
  // instead of throwing, so a machine without these headers ends in the empty return below and
  // main then asks for file names.
  std::error_code ec;
  std::vector<fs::path> versions;
  for (const auto& e : fs::directory_iterator("/usr/include/c++", ec))
    if (e.is_directory()) versions.push_back(e.path());
  if (versions.empty()) return {};
  // The names are compared as numbers: as strings "13" would sort before "9" and the older version
  // would come last. atoi reads the leading digits, so a name without any counts as 0 and sorts
  // first.
  std::sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
    return std::atoi(a.filename().c_str()) < std::atoi(b.filename().c_str());
  });
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(versions.back(), ec))
    if (e.is_regular_file()) files.push_back(e.path().string());
  // Directory iteration has no promised order. Sorting fixes the order in which main joins the
  // files, so the slices are the same from run to run on one installation.
  std::sort(files.begin(), files.end());
  return files;
}

// A codec's two calls: the size made, or 0 on a failure.
using Call = std::function<size_t(const uint8_t* in, size_t size, uint8_t* out, size_t capacity)>;
// One row of the tables. Both calls return 0 for failure, which works because no slice is empty.
// The bound is a plain function pointer, so it takes only functions and lambdas that capture
// nothing.
struct Codec {
  std::string name;
  Call compress;
  Call decompress;
  size_t (*bound)(size_t size);
};

size_t TovraBound(size_t n) { return tovra_compress_bound(n) + 1; }

// The compressor used again and the one-shot call share this decoder, so their decompression
// figures time the same code. It keeps no state between calls.
Call TovraDecompress() {
  return [](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
    size_t size = 0;
    return tovra_decompress(in, n, out, capacity, &size) == TOVRA_OK ? size : 0;
  };
}

// Owns the peers' states for the whole run.
struct States {
  // The body runs after the member initialisers below, so the two null pointers are already in
  // place when these calls fill them in. Level 2 is fixed here for the push calls, while the other
  // tovra calls pass it each time.
  States() {
    tovra_encoder_new(2, nullptr, &encoder);
    tovra_decoder_new(nullptr, &decoder);
  }
  // The destructor frees raw pointers, so a copy would free them twice. The codecs also hold
  // references to this one object.
  States(const States&) = delete;
  States& operator=(const States&) = delete;
  tovra_compressor* tovra = tovra_compressor_new();
  tovra_encoder* encoder = nullptr;
  tovra_decoder* decoder = nullptr;
#if defined(TOVRA_BENCH_LZ4)
  // lz4 works in memory that the caller provides and states its size at run time. An array from
  // new char[] is aligned for any fundamental type, which covers the 8 bytes lz4 needs, and no
  // free call is needed in the destructor.
  std::unique_ptr<char[]> lz4{new char[static_cast<size_t>(LZ4_sizeofState())]};
  std::unique_ptr<char[]> lz4hc{new char[static_cast<size_t>(LZ4_sizeofStateHC())]};
#endif
#if defined(TOVRA_BENCH_ZSTD)
  ZSTD_CCtx* zc = ZSTD_createCCtx();
  ZSTD_DCtx* zd = ZSTD_createDCtx();
#endif
#if defined(TOVRA_BENCH_LIBDEFLATE)
  // libdeflate fixes the level when the compressor is made, so the 1 here is what the codec's name
  // refers to; its compress call takes no level.
  libdeflate_compressor* dc = libdeflate_alloc_compressor(1);
  libdeflate_decompressor* dd = libdeflate_alloc_decompressor();
#endif
  ~States() {
    tovra_compressor_free(tovra);
    tovra_encoder_free(encoder);
    tovra_decoder_free(decoder);
#if defined(TOVRA_BENCH_ZSTD)
    ZSTD_freeCCtx(zc);
    ZSTD_freeDCtx(zd);
#endif
#if defined(TOVRA_BENCH_LIBDEFLATE)
    libdeflate_free_compressor(dc);
    libdeflate_free_decompressor(dd);
#endif
  }
};

// The lambdas keep a reference to the states, so the states must outlive the returned vector. The
// order matters as well: main compares and times streams by index, with entry 0 being the
// compressor used again.
std::vector<Codec> Codecs(States& s) {
  std::vector<Codec> codecs;
  codecs.push_back(
      {"tovra_compress_using -2",
       [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
         size_t size = 0;
         return tovra_compress_using(s.tovra, in, n, out, capacity, &size, 2, nullptr) == TOVRA_OK ? size : 0;
       },
       TovraDecompress(), TovraBound});
  // The push calls, with the room for the whole stream: a push of the
  // slice (or as many as it takes) and a finish each way.
  codecs.push_back(
      {"tovra push calls -2",
       [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
         size_t at = 0, used = 0, made = 0;
         // A push may take part of the input, and the step expression then moves both positions
         // on. If the first push of a 65536-byte slice took 40000 bytes, the next would start at
         // in + 40000 with 25536 left, writing behind what was already made.
         for (size_t taken = 0; taken < n; taken += used, at += made)
           if (tovra_encoder_push(s.encoder, in + taken, n - taken, &used, out + at, capacity - at, &made) !=
               TOVRA_OK)
             return 0;
         unsigned char header[4];
         size_t size = 0;
         // Nothing resets the encoder between slices: finishing one stream is what comes before
         // the first push of the next. The same holds for the decoder below.
         if (tovra_encoder_finish(s.encoder, out + at, capacity - at, &made, header, &size) != TOVRA_OK)
           return 0;
         // The four header bytes are handed over only at the finish, after the body has been
         // written, so they are copied over the start of the output. That works because the whole
         // stream is still in one buffer.
         std::memcpy(out, header, 4);
         return at + made;
       },
       [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
         size_t at = 0, used = 0, made = 0;
         for (size_t taken = 0; taken < n; taken += used, at += made)
           if (tovra_decoder_push(s.decoder, in + taken, n - taken, &used, out + at, capacity - at, &made) !=
               TOVRA_OK)
             return 0;
         // The finish can still give out bytes that the pushes held back, so its count is added to
         // the total. Leaving it out would make the size check in main fail.
         if (tovra_decoder_finish(s.decoder, out + at, capacity - at, &made) != TOVRA_OK) return 0;
         return at + made;
       },
       TovraBound});
  codecs.push_back({"tovra_compress -2",
                    [](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      size_t size = 0;
                      return tovra_compress(in, n, out, capacity, &size, 2) == TOVRA_OK ? size : 0;
                    },
                    TovraDecompress(), TovraBound});
#if defined(TOVRA_BENCH_LZ4)
  const Call lz4Decompress = [](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                        static_cast<int>(n), static_cast<int>(capacity));
    // lz4 reports malformed input as a negative number. Cast straight to size_t that would look
    // like a huge size, so it is turned into the 0 that stands for failure here.
    return got > 0 ? static_cast<size_t>(got) : 0;
  };
  // The casts to int hold for these callers, whose slices are 1 MiB at most.
  const auto lz4Bound = [](size_t n) { return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))); };
  codecs.push_back({"lz4 fast_extState 1",
                    [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      return static_cast<size_t>(LZ4_compress_fast_extState(
                          s.lz4.get(), reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                          static_cast<int>(n), static_cast<int>(capacity), 1));
                    },
                    lz4Decompress, lz4Bound});
  codecs.push_back({"lz4 HC_extStateHC 9",
                    [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      return static_cast<size_t>(LZ4_compress_HC_extStateHC(
                          s.lz4hc.get(), reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                          static_cast<int>(n), static_cast<int>(capacity), LZ4HC_CLEVEL_DEFAULT));
                    },
                    lz4Decompress, lz4Bound});
#endif
#if defined(TOVRA_BENCH_ZSTD)
  codecs.push_back({"zstd compressCCtx 1",
                    [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      const size_t got = ZSTD_compressCCtx(s.zc, out, capacity, in, n, 1);
                      // zstd returns errors in the same size_t as sizes, as very large values, so
                      // a plain test for 0 would miss them.
                      return ZSTD_isError(got) ? 0 : got;
                    },
                    [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      const size_t got = ZSTD_decompressDCtx(s.zd, out, capacity, in, n);
                      return ZSTD_isError(got) ? 0 : got;
                    },
                    [](size_t n) { return ZSTD_compressBound(n); }});
#endif
#if defined(TOVRA_BENCH_LIBDEFLATE)
  codecs.push_back({"libdeflate deflate 1",
                    [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      return libdeflate_deflate_compress(s.dc, in, n, out, capacity);
                    },
                    [&s](const uint8_t* in, size_t n, uint8_t* out, size_t capacity) -> size_t {
                      size_t size = 0;
                      return libdeflate_deflate_decompress(s.dd, in, n, out, capacity, &size) ==
                                     LIBDEFLATE_SUCCESS
                                 ? size
                                 : 0;
                    },
                    [](size_t n) { return libdeflate_deflate_compress_bound(nullptr, n); }});
#endif
  return codecs;
}

// A read position in a stream held in memory. It is used up by reading, so a new one is made for
// each run.
struct MemorySource {
  const uint8_t* at;
  size_t left;
};
// Hands over at most what is left: with 10 bytes left and 64 asked for, 10 are copied and 10
// returned. After that it returns 0, which marks the end of the input. It cannot fail, so it never
// returns a negative count.
ptrdiff_t ReadMemory(void* context, void* buffer, size_t size) {
  auto* s = static_cast<MemorySource*>(context);
  const size_t n = std::min(size, s->left);
  std::memcpy(buffer, s->at, n);
  s->at += n;
  s->left -= n;
  return static_cast<ptrdiff_t>(n);
}
// A sink that keeps a copy when given one to fill, else only counts.
struct CountingSink {
  // Set during the check in Whole and null during the timed rounds, so that the timing carries no
  // copy. When set, it must have room for the whole output, as the writes go to copy + count.
  uint8_t* copy = nullptr;
  size_t count = 0;
};
int WriteCounting(void* context, const void* data, size_t size) {
  auto* s = static_cast<CountingSink*>(context);
  // The count before this write is also the offset for it, so the copy has to come before the
  // addition.
  if (s->copy != nullptr) std::memcpy(s->copy + s->count, data, size);
  s->count += size;
  return 0;
}

// Each file decoded whole, tovra's two calls against lz4's.
int Whole(const std::vector<std::string>& files, int rounds) {
  std::printf("whole files decoded; best of %d rounds, CPU time per call on one core\n\n", rounds);
  std::printf("| file | MB | codec | ratio %% | decompress ms | MB/s | against LZ4_decompress_safe |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|\n");
  for (const std::string& f : files) {
    const Bytes data = ReadFile(f);
    Bytes packed(tovra_compress_bound(data.size()) + 1);
    size_t packedSize = 0;
    if (tovra_compress(data.data(), data.size(), packed.data(), packed.size(), &packedSize, 2) != TOVRA_OK) {
      std::fprintf(stderr, "%s: tovra_compress failed\n", f.c_str());
      return 2;
    }
    // The buffer was made for the worst case. Cutting it to the stream's size matters because the
    // calls below pass packed.size() as the length of their input.
    packed.resize(packedSize);
    Bytes back(data.size());
    // The run functions refer to this file's buffers, so the entries are built anew for each file
    // and do not outlive them.
    struct Entry {
      std::string name;
      size_t streamSize;
      std::function<size_t()> run;
      double best = 1e30;
    };
    std::vector<Entry> entries;
    entries.push_back({"tovra_decompress", packedSize, [&]() -> size_t {
                         size_t size = 0;
                         return tovra_decompress(packed.data(), packed.size(), back.data(), back.size(),
                                                 &size) == TOVRA_OK
                                    ? size
                                    : 0;
                       }});
    // Kept outside the lambda because the check further down reads the count after the run and
    // switches the copying on and off.
    CountingSink sink;
    entries.push_back({"tovra_decompress_stream", packedSize, [&]() -> size_t {
                         MemorySource source{packed.data(), packed.size()};
                         // The sink is shared by all runs, so the count starts again from 0 here;
                         // otherwise a second run would add to the first and the copy would be
                         // written past its end.
                         sink.count = 0;
                         size_t size = 0;
                         return tovra_decompress_stream(ReadMemory, &source, TOVRA_SIZE_UNKNOWN,
                                                        WriteCounting, &sink, nullptr, &size) == TOVRA_OK
                                    ? size
                                    : 0;
                       }});
#if defined(TOVRA_BENCH_LZ4)
    Bytes lz4(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    // The arguments are evaluated before the resize, so lz4 sees the full bound as its capacity
    // and the vector then shrinks to the stream. A failure gives 0 and an empty vector, which the
    // check below reports as a mismatch.
    lz4.resize(static_cast<size_t>(
        LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(lz4.data()),
                             static_cast<int>(data.size()), static_cast<int>(lz4.size()))));
    entries.push_back({"LZ4_decompress_safe", lz4.size(), [&]() -> size_t {
                         const int got = LZ4_decompress_safe(
                             reinterpret_cast<const char*>(lz4.data()), reinterpret_cast<char*>(back.data()),
                             static_cast<int>(lz4.size()), static_cast<int>(back.size()));
                         return got > 0 ? static_cast<size_t>(got) : 0;
                       }});
#endif
    // Each call's bytes checked once, untimed.
    Bytes copy(data.size());
    for (Entry& e : entries) {
      // Without clearing, the right bytes left by the entry before could pass for the output of
      // this one. The copy is cleared after each check for the same reason.
      std::fill(back.begin(), back.end(), 0);
      sink.copy = copy.data();
      // The run comes first in the && chain, so the buffers are compared after it has filled them.
      // The one-buffer calls pass through back; the stream call leaves back zeroed and passes
      // through the sink's count and copy.
      const bool same =
          e.run() == data.size() && (back == data || (sink.count == data.size() && copy == data));
      sink.copy = nullptr;
      std::fill(copy.begin(), copy.end(), 0);
      if (!same) {
        std::fprintf(stderr, "%s: %s does not give the file back\n", f.c_str(), e.name.c_str());
        return 2;
      }
    }
    for (int round = 0; round < rounds; ++round)
      for (Entry& e : entries) {
        const double t0 = CpuSeconds();
        e.run();
        e.best = std::min(e.best, CpuSeconds() - t0);
      }
    // The entry pushed last is the baseline of the last column, so the order of the push_back
    // calls matters. The ratio is its time over the entry's: 2 ms against 4 ms prints 0.50, and a
    // figure above 1 means faster than the baseline.
    const double last = entries.back().best;
    const std::string name = std::filesystem::path(f).filename().string();
    for (const Entry& e : entries)
      std::printf("| %s | %.1f | %s | %.1f | %.2f | %.0f | %.2f |\n", name.c_str(),
                  static_cast<double>(data.size()) / 1e6, e.name.c_str(),
                  100.0 * static_cast<double>(e.streamSize) / static_cast<double>(data.size()), e.best * 1e3,
                  static_cast<double>(data.size()) / 1e6 / e.best, last / e.best);
    std::fflush(stdout);
  }
  return 0;
}

// Keeps the thread from moving between cores, with their separate caches and clock speeds, in
// mid-measurement. sched_getcpu gives -1 on failure, which becomes core 0. If pinning fails, a
// message is printed and the run goes on unpinned.
void PinToThisCore() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(0, sched_getcpu()), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
}

// One codec's figures on the slices of one size.
struct Row {
  std::vector<Bytes> packed;
  size_t packedBytes = 0;
  // Far above any real time, so the first round's figure always replaces it in std::min.
  double compress = 1e30, decompress = 1e30;
  double allocations = 0, allocated = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // 0 means not told, as the default differs between the modes: 15 with --whole, 5 without. The
  // option itself is raised to at least 1, so it cannot produce the 0.
  int rounds = 0;
  size_t budgetMB = 8;
  bool whole = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--whole")
      whole = true;
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--budget" && i + 1 < argc)
      budgetMB = std::strtoul(argv[++i], nullptr, 10);
    else
      files.push_back(a);
  }
  if (whole) {
    if (files.empty()) {
      std::fprintf(stderr, "--whole: name the files to decode\n");
      return 1;
    }
    PinToThisCore();
    return Whole(files, rounds > 0 ? rounds : 15);
  }
  if (rounds == 0) rounds = 5;
  // Noted before files is filled with the library's headers, since afterwards the two cases look
  // alike and the messages below need to tell them apart.
  const bool named = !files.empty();
  if (!named) files = LibraryHeaders();
  Bytes text;
  for (const std::string& f : files) {
    const Bytes part = ReadFile(f);
    text.insert(text.end(), part.begin(), part.end());
    // Stops reading once the budget is met; the file that crosses the line is still added whole
    // and cut by the resize below.
    if (text.size() >= (budgetMB << 20)) break;
  }
  // The largest slice is 1 MiB, and less text than that would give no slice of this size to time
  // or to divide by.
  if (text.size() < (size_t{1} << 20)) {
    std::fprintf(stderr, "need at least 1 MiB of text (%zu bytes read)%s\n", text.size(),
                 named ? "" : ": name files");
    return 1;
  }
  // The min keeps resize from growing a short text, which would pad it with zeros and flatter the
  // ratios.
  text.resize(std::min(text.size(), budgetMB << 20));

  // One core: the one this thread is on now.
  PinToThisCore();

  // Declared before the codecs that refer to it, so it is destroyed after them.
  States states;
  std::vector<Codec> codecs = Codecs(states);
  std::printf("%zu bytes of %s; best of %d rounds, CPU time per call on one core\n\n", text.size(),
              named ? "the files named" : "the C++ library's headers", rounds);
  std::printf(
      "| slice | codec | ratio %% | compress µs/call | MB/s | decompress µs/call | MB/s | allocations/call | "
      "KiB asked/call |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const size_t slice : {size_t{1} << 10, size_t{4} << 10, size_t{64} << 10, size_t{1} << 20}) {
    // The division drops a tail shorter than a slice. 1500000 bytes at 64 KiB make 22 slices, or
    // 1441792 bytes, and the other 58208 are neither timed nor counted in the rates.
    const size_t count = text.size() / slice;
    std::vector<Row> rows(codecs.size());
    // One output buffer serves all codecs, sized for the worst case among them, so no codec is
    // charged for making it.
    size_t largestBound = 0;
    for (const Codec& c : codecs) largestBound = std::max(largestBound, c.bound(slice));
    Bytes out(largestBound);
    Bytes back(largestBound);
    for (size_t k = 0; k < codecs.size(); ++k) {
      rows[k].packed.resize(count);
      // Round 0 stores the streams while the clock runs. With the room reserved here, assign
      // copies without allocating.
      for (Bytes& p : rows[k].packed) p.reserve(largestBound);
    }
    for (int round = 0; round < rounds; ++round) {
      for (size_t k = 0; k < codecs.size(); ++k) {
        const Codec& c = codecs[k];
        Row& row = rows[k];
        const double t0 = CpuSeconds();
        for (size_t i = 0; i < count; ++i) {
          const size_t made = c.compress(text.data() + i * slice, slice, out.data(), out.size());
          if (made == 0) {
            std::fprintf(stderr, "%s failed on slice %zu of %zu bytes\n", c.name.c_str(), i, slice);
            return 2;
          }
          // The streams of round 0 are the input of every decompression and the source of the
          // ratio. Later rounds skip the copy, so with two rounds or more the best time can come
          // from one without it.
          if (round == 0) row.packed[i].assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(made));
        }
        row.compress = std::min(row.compress, CpuSeconds() - t0);
        const double t1 = CpuSeconds();
        for (size_t i = 0; i < count; ++i)
          if (c.decompress(row.packed[i].data(), row.packed[i].size(), back.data(), back.size()) != slice) {
            std::fprintf(stderr, "%s: slice %zu of %zu bytes does not come back\n", c.name.c_str(), i, slice);
            return 2;
          }
        row.decompress = std::min(row.decompress, CpuSeconds() - t1);
        // By now back holds only the last slice, so only its bytes can be compared; the others are
        // checked by size in the loop above. With 8 slices of 1 MiB it is set against the text
        // from 7 MiB on. The comparison comes after the time is taken.
        if (round == 0 && std::memcmp(back.data(), text.data() + (count - 1) * slice, slice) != 0) {
          std::fprintf(stderr, "%s: the last slice of %zu bytes comes back changed\n", c.name.c_str(), slice);
          return 2;
        }
      }
    }
    for (size_t k = 0; k < codecs.size(); ++k) {
      Row& row = rows[k];
      // The counters cover the whole program and never go back, so the figures are differences: 16
      // more allocations over 8 slices print as 2.0. Only compression runs in between, so
      // decompression is not part of them. The timed rounds have already run, so memory a codec
      // gets once and keeps is not counted.
      const unsigned long long calls0 = tovra_bench_allocations, bytes0 = tovra_bench_allocated;
      for (size_t i = 0; i < count; ++i)
        codecs[k].compress(text.data() + i * slice, slice, out.data(), out.size());
      row.allocations = static_cast<double>(tovra_bench_allocations - calls0) / static_cast<double>(count);
      row.allocated = static_cast<double>(tovra_bench_allocated - bytes0) / static_cast<double>(count);
      for (const Bytes& p : row.packed) row.packedBytes += p.size();
    }
    if (rows[0].packed != rows[1].packed) {
      std::fprintf(stderr, "tovra_compress_using and tovra_compress differ on slices of %zu bytes\n", slice);
      return 2;
    }
    // Which levels made the level-2 streams, in as many rounds.
    double levels = 1e30;
    for (int round = 0; round < rounds; ++round) {
      const double t0 = CpuSeconds();
      for (const Bytes& p : rows[0].packed) {
        unsigned found = 0;
        // The result is a set of bits, and 4u is 1 << 2, the one for level 2. Other bits may be
        // set too; the check asks only that this one is among them.
        if (tovra_stream_levels(p.data(), p.size(), &found) != TOVRA_OK || (found & 4u) == 0) {
          std::fprintf(stderr, "tovra_stream_levels does not tell a level-2 stream of %zu bytes\n", slice);
          return 2;
        }
      }
      levels = std::min(levels, CpuSeconds() - t0);
    }
    // The bytes actually cut into slices, not the size of the text, so ratios and rates match the
    // work done. For 8 slices of 1 MiB in 0.04 s that is 8388608 / 1e6 / 0.04, printed as 210
    // MB/s, and 5000 µs per call.
    const double bytes = static_cast<double>(count * slice);
    for (size_t k = 0; k < codecs.size(); ++k) {
      const Row& row = rows[k];
      // Where allocations cannot be counted the counters stay at 0, and printing them would claim
      // that nothing was allocated.
      char allocs[64] = "n/a", asked[64] = "n/a";
      if (tovra_bench_counts_allocations()) {
        std::snprintf(allocs, sizeof allocs, "%.1f", row.allocations);
        std::snprintf(asked, sizeof asked, "%.1f", row.allocated / 1024.0);
      }
      std::printf("| %zu KiB × %zu | %s | %.1f | %.2f | %.0f | %.2f | %.0f | %s | %s |\n", slice >> 10, count,
                  codecs[k].name.c_str(), 100.0 * static_cast<double>(row.packedBytes) / bytes,
                  row.compress * 1e6 / static_cast<double>(count), bytes / 1e6 / row.compress,
                  row.decompress * 1e6 / static_cast<double>(count), bytes / 1e6 / row.decompress, allocs,
                  asked);
    }
    std::printf("| %zu KiB × %zu | tovra_stream_levels (of the -2 streams) | | %.2f | %.0f | | | | |\n",
                slice >> 10, count, levels * 1e6 / static_cast<double>(count), bytes / 1e6 / levels);
    // When stdout is a file or a pipe it is fully buffered; flushing shows the rows of a size as
    // soon as they are done.
    std::fflush(stdout);
  }
  return 0;
}
