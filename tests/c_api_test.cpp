// The C API: the same streams and data as the module-variable interface at
// every level, each status where it is due, nothing written past a
// destination's capacity, and calls from several threads at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "codec/module.h"
#include "generators.h"
#include "lib/core.h"
#include "lib/encode/cores.h"
#include "lib/tovra.h"
#include "lib/tovra.hpp"
#include "test_util.h"

namespace tovra::test {
namespace {

// The module-variable interface's stream for `in` at `level`.
Bytes ModuleStream(const Bytes& in, int level) {
  const MatchFinder saved = ActiveMatchFinder;
  ActiveMatchFinder = kStrategies[level].strategy;
  TMemoryStream input;
  input.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
  const Bytes out = StreamBytes(*CompressStream(input));
  ActiveMatchFinder = saved;
  return out;
}

// The C call's stream in a destination of exactly `capacity` bytes, cut to the size it reports.
// EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
// function that gives one.
Bytes CStream(const Bytes& in, int level, size_t capacity) {
  Bytes out(capacity);
  size_t size = 0;
  EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level), TOVRA_OK);
  out.resize(size);
  return out;
}

// The buffer call's stream at `level`, with its progress calls in `calls`.
Bytes CStreamWithProgress(const Bytes& in, int level, Calls& calls) {
  tovra_options options;
  tovra_options_init(&options);
  options.progress = Record;
  options.progress_context = &calls;
  Bytes out(tovra_compress_bound(in.size()) + 1);
  size_t size = 0;
  EXPECT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options),
            TOVRA_OK);
  out.resize(size);
  return out;
}

struct Input {
  const char* name;
  Shape shape;
  size_t size;
};
const Input kInputs[] = {{"text", Shape::Text, 300000},          {"xml", Shape::Xml, 70000},
                         {"binary", Shape::Binary, 70000},       {"random", Shape::Random, 40000},
                         {"zeros", Shape::Zeros, 100000},        {"run", Shape::Run, 50000},
                         {"periodic", Shape::Periodic17, 50000}, {"tiny", Shape::Text, 7}};

TEST(CApi, GivesTheModuleInterfacesStreamsAndDataAtEveryLevel) {
  for (const Input& input : kInputs) {
    const Bytes in = Generate(input.shape, input.size, 3);
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(level));
      const Bytes expected = ModuleStream(in, level);
      const size_t bound = tovra_compress_bound(in.size());
      // Made in place, and made aside and copied into exactly its size.
      EXPECT_EQ(CStream(in, level, bound + 1), expected);
      EXPECT_EQ(CStream(in, level, expected.size()), expected);
      EXPECT_LE(expected.size(), bound);

      size_t size = 0;
      ASSERT_EQ(tovra_decompressed_size(expected.data(), expected.size(), &size), TOVRA_OK);
      EXPECT_EQ(size, in.size());
      Bytes back(size);  // exactly: a write past it is the sanitizer's to catch
      ASSERT_EQ(tovra_decompress(expected.data(), expected.size(), back.data(), back.size(), &size),
                TOVRA_OK);
      EXPECT_EQ(back, in);
    }
  }
}

TEST(CApi, EmptyInputAndShortStreams) {
  size_t size = 99;
  uint8_t out[8];
  ASSERT_EQ(tovra_compress(nullptr, 0, out, sizeof out, &size, 2), TOVRA_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Bytes(out, out + 4), Hex("00 00 00 00"));
  EXPECT_EQ(tovra_compress_bound(0), 4u);
  for (size_t n = 0; n < 4; ++n) {
    const Bytes stream(n, 0x41);
    ASSERT_EQ(tovra_decompress(stream.data(), n, nullptr, 0, &size), TOVRA_OK) << n;
    EXPECT_EQ(size, 0u);
  }
}

TEST(CApi, ProgressAsTheModuleInterfaceReportsIt) {
  const Bytes in = Generate(Shape::Text, 50000, 9);
  for (int level = 0; level <= 3; ++level) {
    Calls calls;
    tovra_options options;
    tovra_options_init(&options);
    options.progress = Record;
    options.progress_context = &calls;
    Bytes out(tovra_compress_bound(in.size()) + 1);
    size_t size = 0;
    ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options),
              TOVRA_OK);
    EXPECT_EQ(calls, EncodeProgress(in, kStrategies[level].strategy, true)) << level;
    out.resize(size);

    Calls decoded;
    CodecOptions o;
    o.progress = {Record, &decoded};
    Decompress(out.data(), static_cast<int32_t>(out.size()), o);
    calls.clear();
    Bytes back(in.size());
    ASSERT_EQ(tovra_decompress_with(out.data(), out.size(), back.data(), back.size(), &size, &options),
              TOVRA_OK);
    EXPECT_EQ(calls, decoded) << level;
  }
}

// Threads change neither the stream nor the progress calls, into a
// destination of any room (the bound, or just the stream's size); a caller
// built before the thread count was added (a smaller size) gets one thread
// and keeps its progress.
TEST(CApi, ThreadsGiveTheSameStreamAndProgress) {
  const Bytes in = Generate(Shape::Text, 3 << 20, 12);
  for (int level = 1; level <= 3; ++level) {
    Bytes one(tovra_compress_bound(in.size()));
    size_t oneSize = 0;
    ASSERT_EQ(tovra_compress(in.data(), in.size(), one.data(), one.size(), &oneSize, level), TOVRA_OK);
    one.resize(oneSize);
    const Calls expected = EncodeProgress(in, kStrategies[level].strategy, true);
    for (int threads : {0, 3}) {
      for (size_t room : {tovra_compress_bound(in.size()), oneSize}) {
        Calls calls;
        tovra_options options;
        tovra_options_init(&options);
        options.threads = threads;
        options.progress = Record;
        options.progress_context = &calls;
        Bytes out(room);
        size_t size = 0;
        ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options),
                  TOVRA_OK);
        out.resize(size);
        EXPECT_TRUE(out == one) << level << " " << threads;
        EXPECT_EQ(calls, expected) << level << " " << threads;
      }
    }
    Bytes small(oneSize - 1);
    tovra_options options;
    tovra_options_init(&options);
    options.threads = 4;
    size_t size = 0;
    EXPECT_EQ(tovra_compress_with(in.data(), in.size(), small.data(), small.size(), &size, level, &options),
              TOVRA_ERROR_DST_TOO_SMALL);
  }
  Calls calls;
  tovra_options old;
  tovra_options_init(&old);
  old.size = offsetof(tovra_options, threads);
  old.progress = Record;
  old.progress_context = &calls;
  old.threads = 99;  // not read
  Bytes out(tovra_compress_bound(in.size()));
  size_t size = 0;
  ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, 2, &old), TOVRA_OK);
  EXPECT_EQ(calls, EncodeProgress(in, FindMatch16, true));
}

// ---- every status ---------------------------------------------------------------

TEST(CApi, ArgumentsThatAreNotValid) {
  const Bytes in = Ascii("abcabcabc");
  Bytes out(64);
  size_t size = 0;
  EXPECT_EQ(tovra_compress(nullptr, 1, out.data(), out.size(), &size, 2), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_compress(in.data(), in.size(), nullptr, 1, &size, 2), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), nullptr, 2), TOVRA_ERROR_ARGUMENT);
  for (int level : {-1, 5, 99})
    EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level),
              TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompress(nullptr, 5, out.data(), out.size(), &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompress(out.data(), 4, nullptr, 1, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompress(out.data(), 4, out.data(), 1, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompressed_size(nullptr, 5, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompressed_size(out.data(), 4, nullptr), TOVRA_ERROR_ARGUMENT);
}

TEST(CApi, TruncatedStreams) {
  // A header and a lone flag byte; a reference without its second byte.
  for (const Bytes& stream :
       {Hex("00 00 00 00 00"), Hex("03 00 00 00 00 EE"), Hex("04 00 00 00 03 41 42 EE")}) {
    size_t size = 0;
    Bytes out(64);
    EXPECT_EQ(tovra_decompressed_size(stream.data(), stream.size(), &size), TOVRA_ERROR_TRUNCATED);
    EXPECT_EQ(tovra_decompress(stream.data(), stream.size(), out.data(), out.size(), &size),
              TOVRA_ERROR_TRUNCATED);
  }
  const Bytes cut = Hex("00 00 00 00 00");
  EXPECT_THROW(tovra::decompress(std::as_bytes(std::span(cut))), tovra::Error);
}

TEST(CApi, PastTheFormatsLimit) {
  // Sizes only: nothing is read before they are refused.
  const uint8_t byte = 0;
  size_t size = 0;
  uint8_t out[16];
  // 2147483648, one more than an int32_t can hold. The 1 is a size_t because the shift would not
  // fit a 32-bit int.
  const size_t tooLong = size_t{1} << 31;
  EXPECT_EQ(tovra_decompressed_size(&byte, tooLong, &size), TOVRA_ERROR_TOO_LARGE);
  EXPECT_EQ(tovra_decompress(&byte, tooLong, out, sizeof out, &size), TOVRA_ERROR_TOO_LARGE);
  EXPECT_EQ(tovra_compress(&byte, static_cast<size_t>(core::kLargestInput) + 1, out, sizeof out, &size, 2),
            TOVRA_ERROR_TOO_LARGE);
  // Level 0's stream for this input would pass it: known before any byte is read.
  EXPECT_EQ(tovra_compress(&byte, 1950000000, out, sizeof out, &size, 0), TOVRA_ERROR_TOO_LARGE);
}

TEST(CApi, DestinationTooSmallIsNeverWrittenPast) {
  const Bytes in = Generate(Shape::Text, 5000, 4);
  const Bytes stream = ModuleStream(in, 2);
  for (size_t capacity : {size_t{0}, size_t{1}, stream.size() / 2, stream.size() - 1}) {
    Bytes out(capacity + 16, 0xA5);
    size_t size = 0;
    EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), capacity, &size, 2),
              TOVRA_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(capacity), out.end()), Bytes(16, 0xA5)) << capacity;
  }
  // Level 0: refused before the work.
  size_t size = 0;
  Bytes small(100);
  EXPECT_EQ(tovra_compress(in.data(), in.size(), small.data(), small.size(), &size, 0),
            TOVRA_ERROR_DST_TOO_SMALL);
  for (size_t capacity : {size_t{0}, in.size() - 1}) {
    Bytes out(capacity + 16, 0xA5);
    EXPECT_EQ(tovra_decompress(stream.data(), stream.size(), out.data(), capacity, &size),
              TOVRA_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(out, Bytes(capacity + 16, 0xA5)) << "nothing is written";
  }
}

// However much room dst has past the data, the bytes after it keep what
// they held: the decoder's wide copies stay inside the data, with progress
// reported and without, for streams that end in every kind of token.
TEST(CApi, NothingIsWrittenPastTheData) {
  const struct {
    const char* what;
    Shape shape;
    size_t size;
  } inputs[] = {{"text", Shape::Text, 5000},           {"short text", Shape::Text, 40},
                {"zeros", Shape::Zeros, 3000},         {"a run", Shape::Run, 777},
                {"periodic", Shape::Periodic17, 1001}, {"random", Shape::Random, 600},
                {"binary", Shape::Binary, 4099},       {"xml", Shape::Xml, 2048}};
  for (const auto& input : inputs) {
    const Bytes in = Generate(input.shape, input.size, 51);
    for (int level = 0; level <= 3; ++level) {
      const Bytes stream = ModuleStream(in, level);
      for (size_t spare :
           {size_t{0}, size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{200}, size_t{5000}}) {
        for (bool withProgress : {false, true}) {
          SCOPED_TRACE(std::string(input.what) + " level " + std::to_string(level) + " spare " +
                       std::to_string(spare) + (withProgress ? " with progress" : ""));
          Calls calls;
          tovra_options options;
          tovra_options_init(&options);
          if (withProgress) {
            options.progress = Record;
            options.progress_context = &calls;
          }
          Bytes out(in.size() + spare, 0xA5);
          size_t size = 0;
          ASSERT_EQ(
              tovra_decompress_with(stream.data(), stream.size(), out.data(), out.size(), &size, &options),
              TOVRA_OK);
          ASSERT_EQ(size, in.size());
          EXPECT_TRUE(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(size)) == in);
          EXPECT_TRUE(Bytes(out.begin() + static_cast<ptrdiff_t>(size), out.end()) == Bytes(spare, 0xA5));
        }
      }
    }
  }
}

// Ends the process with 0 when the compression fails for want of memory.
void CompressUnderAnAddressLimit() {
  // Made before the limit is set, since the data takes 64 MiB of address space itself and
  // generating it must not be what fails.
  static const Bytes in = Generate(Shape::Random, 64u << 20, 1);
  rlimit r{};
  // The limit covers everything the process has mapped: 64 MiB of input and 24 MiB more make 88
  // MiB, and the program itself has to fit in those 24. The hard limit goes down too, so it cannot
  // simply be raised again.
  r.rlim_cur = r.rlim_max = static_cast<rlim_t>(in.size()) + (24u << 20);
  ::setrlimit(RLIMIT_AS, &r);
  uint8_t out[64];
  size_t size = 0;
  const tovra_status s = tovra_compress(in.data(), in.size(), out, sizeof out, &size, 2);
  // Another status ends the process with 10 added to it, so the exit code tells which one came.
  // _Exit skips destructors and exit handlers, which would otherwise run under the limit.
  std::_Exit(s == TOVRA_ERROR_MEMORY ? 0 : 10 + static_cast<int>(s));
}

TEST(CApi, WorkingMemoryThatCannotBeHad) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  // In a child under an address-space limit: 64 MiB in, a destination too
  // small for the stream to be made in place, so it is made in work memory
  // that the limit leaves no room for.
  EXPECT_EXIT(CompressUnderAnAddressLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(CApi, StatusNamesAndSentences) {
  const std::pair<tovra_status, const char*> names[] = {
      {TOVRA_OK, "TOVRA_OK"},
      {TOVRA_ERROR_ARGUMENT, "TOVRA_ERROR_ARGUMENT"},
      {TOVRA_ERROR_TRUNCATED, "TOVRA_ERROR_TRUNCATED"},
      {TOVRA_ERROR_TOO_LARGE, "TOVRA_ERROR_TOO_LARGE"},
      {TOVRA_ERROR_DST_TOO_SMALL, "TOVRA_ERROR_DST_TOO_SMALL"},
      {TOVRA_ERROR_MEMORY, "TOVRA_ERROR_MEMORY"},
      {TOVRA_ERROR_IO, "TOVRA_ERROR_IO"}};
  std::set<std::string> sentences;
  for (const auto& [status, name] : names) {
    EXPECT_STREQ(tovra_status_name(status), name);
    sentences.insert(tovra_status_string(status));
  }
  EXPECT_EQ(sentences.size(), std::size(names));
  EXPECT_EQ(sentences.count("unknown status"), 0u);
  // The enumeration holds any value of its bits: a C caller may pass one.
  for (int other : {-1, 7, 1000}) {
    EXPECT_STREQ(tovra_status_string(static_cast<tovra_status>(other)), "unknown status") << other;
    EXPECT_STREQ(tovra_status_name(static_cast<tovra_status>(other)), "unknown status") << other;
  }
}

// The header's macros, the library's string and the build's project
// version are one.
TEST(CApi, VersionMacrosAgreeWithTheLibrary) {
  const std::string made = std::to_string(TOVRA_VERSION_MAJOR) + "." + std::to_string(TOVRA_VERSION_MINOR) +
                           "." + std::to_string(TOVRA_VERSION_PATCH);
  EXPECT_EQ(made, TOVRA_PROJECT_VERSION);
  EXPECT_STREQ(TOVRA_VERSION_STRING, TOVRA_PROJECT_VERSION);
  EXPECT_STREQ(tovra_version(), TOVRA_PROJECT_VERSION);
  EXPECT_EQ(TOVRA_VERSION_NUMBER,
            TOVRA_VERSION_MAJOR * 10000 + TOVRA_VERSION_MINOR * 100 + TOVRA_VERSION_PATCH);
#if TOVRA_VERSION_NUMBER < 10300
#error "the calls of 1.3.0 are declared"
#endif
}

// ---- options of callers built against older headers -------------------------------

// tovra_options_init writes the struct of the header the caller was built
// with, and nothing past it: a program built against 1.2 calls the
// library's function of that name with 1.2's smaller struct.
TEST(CApiOptions, InitWritesOnlyTheCallersStruct) {
  const size_t size12 = (offsetof(tovra_options, threads) + sizeof(int) + alignof(tovra_options) - 1) /
                        alignof(tovra_options) * alignof(tovra_options);
  const size_t size11 = offsetof(tovra_options, threads);
  struct Case {
    const char* what;
    size_t size;  // the caller's struct
    void (*init)(tovra_options*, size_t);
  };
  for (const Case& c : {
           Case{"built against 1.2, by name", size12,
                [](tovra_options*o, size_t) { (tovra_options_init)(o); }},
           Case{"built against this header", sizeof(tovra_options),
                [](tovra_options*o, size_t) { tovra_options_init(o); }},
           Case{"1.1's struct, by size", size11, tovra_options_init_size},
           Case{"a later, larger struct, by size", sizeof(tovra_options) + 16, tovra_options_init_size},
       }) {
    SCOPED_TRACE(c.what);
    alignas(tovra_options) uint8_t bytes[sizeof(tovra_options) + 64];
    std::memset(bytes, 0xA5, sizeof bytes);
    auto* options = reinterpret_cast<tovra_options*>(bytes);
    c.init(options, c.size);
    EXPECT_EQ(options->size, c.size);
    EXPECT_EQ(options->progress, nullptr);
    EXPECT_EQ(options->progress_context, nullptr);
    if (c.size > offsetof(tovra_options, threads)) {
      EXPECT_EQ(options->threads, 1);
    }
    EXPECT_TRUE(Bytes(bytes + c.size, bytes + sizeof bytes) == Bytes(sizeof bytes - c.size, 0xA5))
        << "written past";
  }
  // This header's fields, all given their defaults.
  tovra_options options;
  std::memset(&options, 0x5A, sizeof options);
  tovra_options_init(&options);
  EXPECT_EQ(options.size, sizeof options);
  EXPECT_EQ(options.in_order, 0);
  EXPECT_EQ(options.ignore_header, 0);
  EXPECT_EQ(options.progress_context, nullptr);
  EXPECT_EQ(options.strategy, nullptr);
  EXPECT_EQ(options.strategy_context, nullptr);
}

// ---- overlap -------------------------------------------------------------------

using BufferCall = tovra_status (*)(const void* src, size_t srcSize, void* dst, size_t capacity,
                                    size_t* size);
struct EntryPoint {
  const char* name;
  BufferCall call;
  bool compresses;
};
tovra_compressor* SharedCompressor() {
  static tovra_compressor* const c = tovra_compressor_new();
  return c;
}
const EntryPoint kBufferCalls[] = {
    {"tovra_compress",
     [](const void* s, size_t n, void* d, size_t c, size_t* z) { return tovra_compress(s, n, d, c, z, 2); },
     true},
    {"tovra_compress_with",
     [](const void* s, size_t n, void* d, size_t c, size_t* z) {
       tovra_options o;
       tovra_options_init(&o);
       o.threads = 2;
       return tovra_compress_with(s, n, d, c, z, 2, &o);
     },
     true},
    {"tovra_compress_using",
     [](const void* s, size_t n, void* d, size_t c, size_t* z) {
       return tovra_compress_using(SharedCompressor(), s, n, d, c, z, 2, nullptr);
     },
     true},
    {"tovra_decompress",
     [](const void* s, size_t n, void* d, size_t c, size_t* z) { return tovra_decompress(s, n, d, c, z); },
     false},
    {"tovra_decompress_with",
     [](const void* s, size_t n, void* d, size_t c, size_t* z) {
       return tovra_decompress_with(s, n, d, c, z, nullptr);
     },
     false},
};

// src and dst in one buffer: any shared byte is refused before anything is
// written; ranges that only touch, or an empty one, are taken.
TEST(CApi, OverlappingSourceAndDestinationAreRefused) {
  const Bytes data = Generate(Shape::Text, 3000, 21);
  const Bytes stream = ModuleStream(data, 2);
  const size_t room = tovra_compress_bound(data.size()) + 1;
  struct Case {
    const char* what;
    ptrdiff_t dstFromSrc;  // dst's start less src's
    size_t capacity;       // 0: the room the call needs
    bool overlaps;
  };
  for (const EntryPoint& entry : kBufferCalls) {
    const Bytes& in = entry.compresses ? data : stream;
    const Bytes& out = entry.compresses ? stream : data;
    const size_t need = entry.compresses ? room : data.size();
    const auto n = static_cast<ptrdiff_t>(in.size());
    const auto c = static_cast<ptrdiff_t>(need);
    for (const Case& k : {Case{"in place", 0, 0, true}, Case{"dst inside src", n / 2, 0, true},
                          Case{"dst's last byte on src's first", 1 - c, 0, true},
                          Case{"src's last byte on dst's first", n - 1, 0, true},
                          Case{"dst holds src", -10, need + static_cast<size_t>(n) + 20, true},
                          Case{"dst just before src", -c, 0, false}, Case{"dst just after src", n, 0, false},
                          Case{"empty dst inside src", n / 2, SIZE_MAX, false}}) {
      SCOPED_TRACE(std::string(entry.name) + ": " + k.what);
      const size_t capacity = k.capacity == SIZE_MAX ? 0 : k.capacity != 0 ? k.capacity : need;
      // src at `base` within the buffer, with room for dst on either side.
      const auto base = static_cast<ptrdiff_t>(2 * need + 64);
      Bytes buffer(static_cast<size_t>(2 * base) + in.size(), 0xA5);
      std::copy(in.begin(), in.end(), buffer.begin() + base);
      const Bytes before = buffer;
      uint8_t* dst = buffer.data() + base + k.dstFromSrc;
      size_t size = 12345;
      const tovra_status s = entry.call(buffer.data() + base, in.size(), dst, capacity, &size);
      if (k.overlaps) {
        EXPECT_EQ(s, TOVRA_ERROR_ARGUMENT);
        EXPECT_TRUE(buffer == before) << "nothing is written";
        EXPECT_EQ(size, 12345u);
      } else if (capacity == 0) {
        EXPECT_EQ(s, TOVRA_ERROR_DST_TOO_SMALL);
      } else {
        ASSERT_EQ(s, TOVRA_OK);
        EXPECT_TRUE(Bytes(dst, dst + size) == out);
        EXPECT_TRUE(Bytes(buffer.begin() + base, buffer.begin() + base + n) == in) << "src is as it was";
      }
    }
  }
}

// ---- a compressor used again ------------------------------------------------------

// One compressor through inputs that grow and shrink, at every level and
// into destinations of every room, gives each time what a fresh call gives:
// nothing of an earlier input shows in a later stream.
TEST(CApiCompressor, GivesTheSameStreamsAsSingleCalls) {
  tovra_compressor* compressor = tovra_compressor_new();
  ASSERT_NE(compressor, nullptr);
  const struct {
    Shape shape;
    size_t size;
  } sequence[] = {{Shape::Text, 0},        {Shape::Text, 1},     {Shape::Text, 70000},  {Shape::Zeros, 17},
                  {Shape::Binary, 4096},   {Shape::Text, 4095},  {Shape::Random, 5000}, {Shape::Run, 300000},
                  {Shape::Periodic17, 33}, {Shape::Text, 70000}, {Shape::Xml, 1 << 20}, {Shape::Text, 9}};
  uint32_t seed = 30;
  for (const auto& item : sequence) {
    const Bytes in = Generate(item.shape, item.size, ++seed);
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE(std::to_string(item.size) + " bytes at level " + std::to_string(level));
      const Bytes expected = ModuleStream(in, level);
      for (size_t room : {expected.size(), tovra_compress_bound(in.size()) + 1}) {
        for (int threads : {1, 3}) {
          tovra_options options;
          tovra_options_init(&options);
          options.threads = threads;
          Bytes out(room);
          size_t size = 0;
          ASSERT_EQ(tovra_compress_using(compressor, in.data(), in.size(), out.data(), out.size(), &size,
                                         level, &options),
                    TOVRA_OK);
          out.resize(size);
          EXPECT_TRUE(out == expected) << room << " " << threads;
        }
      }
      Bytes small(expected.size() - 1);
      size_t size = 0;
      EXPECT_EQ(tovra_compress_using(compressor, in.data(), in.size(), small.data(), small.size(), &size,
                                     level, nullptr),
                TOVRA_ERROR_DST_TOO_SMALL);
    }
  }
  tovra_compressor_free(compressor);
}

// A short input leaves the chain heads it used emptied, so that the next
// call at its level need not clear them: short inputs one after another,
// of every shape and of lengths up to where that stops, at the levels in
// turn and in runs of one level, with longer ones between, each give a
// fresh call's stream.
TEST(CApiCompressor, ShortInputsOneAfterAnotherGiveFreshStreams) {
  tovra_compressor* compressor = tovra_compressor_new();
  ASSERT_NE(compressor, nullptr);
  std::mt19937 rng(57);
  const Shape shapes[] = {Shape::Text,      Shape::Binary, Shape::Random,
                          Shape::Alphabet4, Shape::Xml,    Shape::Zeros};
  for (int n = 0; n < 160; ++n) {
    const size_t size = n % 40 == 39 ? 20000 + rng() % 50000 : 30 + rng() % 2100;
    const Bytes in = Generate(shapes[rng() % std::size(shapes)], size, static_cast<uint32_t>(n));
    const int level = n < 80 ? 1 + n % 3 : 1 + n / 20 % 3;
    Bytes out(tovra_compress_bound(in.size()) + 1);
    size_t made = 0;
    ASSERT_EQ(
        tovra_compress_using(compressor, in.data(), in.size(), out.data(), out.size(), &made, level, nullptr),
        TOVRA_OK);
    out.resize(made);
    ASSERT_TRUE(out == ModuleStream(in, level)) << n << ": " << size << " bytes at level " << level;
  }
  tovra_compressor_free(compressor);
}

TEST(CApiCompressor, ProgressAndOptionsOfEarlierCallers) {
  const Bytes in = Generate(Shape::Text, 50000, 41);
  tovra_compressor* compressor = tovra_compressor_new();
  for (int level = 0; level <= 3; ++level) {
    Calls calls;
    tovra_options options;
    tovra_options_init(&options);
    options.progress = Record;
    options.progress_context = &calls;
    // A caller built against 1.2 sets the size it knew; what follows is not read.
    options.size = offsetof(tovra_options, in_order);
    options.in_order = 99;
    options.ignore_header = 99;
    Bytes out(tovra_compress_bound(in.size()));
    size_t size = 0;
    ASSERT_EQ(tovra_compress_using(compressor, in.data(), in.size(), out.data(), out.size(), &size, level,
                                   &options),
              TOVRA_OK);
    out.resize(size);
    EXPECT_EQ(out, ModuleStream(in, level));
    EXPECT_EQ(calls, EncodeProgress(in, kStrategies[level].strategy, true)) << level;
  }
  tovra_compressor_free(compressor);
}

TEST(CApiCompressor, ArgumentsThatAreNotValid) {
  tovra_compressor_free(nullptr);  // ignored
  tovra_compressor* compressor = tovra_compressor_new();
  const Bytes in = Ascii("abcabcabc");
  Bytes out(64);
  size_t size = 0;
  struct Case {
    const char* what;
    tovra_compressor* compressor;
    const void* src;
    size_t srcSize;
    void* dst;
    size_t capacity;
    size_t* size;
    int level;
    tovra_status status;
  };
  for (const Case& c : {
           Case{"no compressor", nullptr, in.data(), in.size(), out.data(), out.size(), &size, 2,
                TOVRA_ERROR_ARGUMENT},
           Case{"no src", compressor, nullptr, 1, out.data(), out.size(), &size, 2, TOVRA_ERROR_ARGUMENT},
           Case{"no dst", compressor, in.data(), in.size(), nullptr, 1, &size, 2, TOVRA_ERROR_ARGUMENT},
           Case{"no size", compressor, in.data(), in.size(), out.data(), out.size(), nullptr, 2,
                TOVRA_ERROR_ARGUMENT},
           Case{"level -1", compressor, in.data(), in.size(), out.data(), out.size(), &size, -1,
                TOVRA_ERROR_ARGUMENT},
           Case{"level 5", compressor, in.data(), in.size(), out.data(), out.size(), &size, 5,
                TOVRA_ERROR_ARGUMENT},
           Case{"past the limit", compressor, in.data(), static_cast<size_t>(core::kLargestInput) + 1,
                out.data(), out.size(), &size, 2, TOVRA_ERROR_TOO_LARGE},
           Case{"no room", compressor, in.data(), in.size(), out.data(), 4, &size, 2,
                TOVRA_ERROR_DST_TOO_SMALL},
           Case{"empty into nothing", compressor, nullptr, 0, out.data(), 3, &size, 2,
                TOVRA_ERROR_DST_TOO_SMALL},
           Case{"empty", compressor, nullptr, 0, out.data(), 4, &size, 1, TOVRA_OK},
       }) {
    EXPECT_EQ(
        tovra_compress_using(c.compressor, c.src, c.srcSize, c.dst, c.capacity, c.size, c.level, nullptr),
        c.status)
        << c.what;
  }
  tovra_compressor_free(compressor);
}

// ---- which level made a stream ---------------------------------------------------

// The levels whose stream for the data of `stream` is `stream`, found by
// compressing it at each: what tovra_stream_levels must give.
unsigned LevelsThatMake(const Bytes& stream) {
  size_t size = 0;
  if (tovra_decompressed_size(stream.data(), stream.size(), &size) != TOVRA_OK) return ~0u;
  Bytes data(size);
  if (tovra_decompress(stream.data(), stream.size(), data.data(), data.size(), &size) != TOVRA_OK) return ~0u;
  unsigned levels = 0;
  for (int level = 0; level <= 3; ++level)
    if (ModuleStream(data, level) == stream) levels |= 1u << level;
  return levels;
}

unsigned StreamLevels(const Bytes& stream) {
  unsigned levels = 0xDEAD;
  EXPECT_EQ(tovra_stream_levels(stream.data(), stream.size(), &levels), TOVRA_OK);
  return levels;
}

// Each level's stream is told as made by it, and by exactly the other
// levels whose stream is the same; a stream changed anywhere (a byte of
// the payload, the header, bytes added or cut at a group's end) is told by
// what compressing its data at each level gives.
TEST(CApiStreamLevels, TellsTheLevelsThatMakeAStream) {
  const struct {
    const char* name;
    Shape shape;
    size_t size;
  } inputs[] = {{"text", Shape::Text, 100000},
                {"short text", Shape::Text, 300},
                {"xml", Shape::Xml, 70000},
                {"binary", Shape::Binary, 70000},
                {"random", Shape::Random, 3000},
                {"zeros", Shape::Zeros, 5000},
                {"run", Shape::Run, 40000},
                {"periodic", Shape::Periodic17, 9000},
                {"long period", Shape::LongPeriod, 70000}};
  for (const auto& input : inputs) {
    const Bytes in = Generate(input.shape, input.size, 61);
    Bytes streams[4];
    for (int level = 0; level <= 3; ++level) streams[level] = ModuleStream(in, level);
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(level));
      unsigned expected = 0;
      for (int k = 0; k <= 3; ++k)
        if (streams[k] == streams[level]) expected |= 1u << k;
      const Bytes& stream = streams[level];
      EXPECT_EQ(StreamLevels(stream), expected);

      const size_t payload = stream.size() - 4;
      struct Edit {
        const char* what;
        Bytes stream;
      };
      std::vector<Edit> edits;
      for (size_t at : {size_t{4}, 4 + payload / 2, stream.size() - 1}) {
        Bytes b = stream;
        b[at] ^= 0x01;
        edits.push_back({"a payload byte", b});
      }
      Bytes header = stream;
      header[0] ^= 0x01;
      edits.push_back({"the header", header});
      edits.push_back({"a byte added", Cat({stream, Hex("41")})});
      edits.push_back({"a group added", Cat({stream, Hex("FF 41 42 43 44 45 46 47 48")})});
      // The same with the header made to match: only the encodings tell.
      Bytes longer = edits.back().stream;
      const uint32_t size = static_cast<uint32_t>(longer.size() - 4);
      for (int i = 0; i < 4; ++i) longer[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
      edits.push_back({"a group added, the header to match", longer});
      // Cut after its first group: complete tokens, but not this header's.
      if (payload > 20) {
        const size_t firstGroup = 1 + 16 - static_cast<size_t>(__builtin_popcount(stream[4]));
        edits.push_back({"cut after a group",
                         Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(4 + firstGroup))});
      }
      for (const Edit& e : edits) {
        const unsigned truth = LevelsThatMake(e.stream);
        unsigned levels = 0;
        const tovra_status s = tovra_stream_levels(e.stream.data(), e.stream.size(), &levels);
        if (truth == ~0u) {
          EXPECT_EQ(s, TOVRA_ERROR_TRUNCATED) << e.what;
        } else {
          ASSERT_EQ(s, TOVRA_OK) << e.what;
          EXPECT_EQ(levels, truth) << e.what;
          if (e.stream.size() != stream.size() && e.stream[0] == stream[0]) {
            EXPECT_EQ(levels, 0u) << e.what << ": not the header's size";
          }
        }
      }
    }
  }
}

// Data for which some or all levels write the same stream.
TEST(CApiStreamLevels, StreamsThatLevelsShare) {
  struct Case {
    const char* what;
    Bytes stream;
    unsigned levels;
  };
  const Bytes random = Generate(Shape::Random, 2000, 62);
  for (const Case& c : {
           Case{"empty data", Hex("00 00 00 00"), 0xF},
           Case{"one byte", Hex("02 00 00 00 01 41"), 0xF},
           Case{"eight literals", Cat({Hex("09 00 00 00 FF"), Ascii("abcdefgh")}), 0xF},
           Case{"nine literals", Cat({Hex("0B 00 00 00 FF"), Ascii("abcdefgh"), Hex("01 69")}), 0xF},
           Case{"random bytes, all literals", ModuleStream(random, 0),
                LevelsThatMake(ModuleStream(random, 0))},
           // Level 0's flag byte with a bit past the data: decodes alike, made by none.
           Case{"a stray flag bit", Hex("02 00 00 00 03 41"), 0},
           // References: not level 0's.
           Case{"zeros", ModuleStream(Repeat(0, 64), 2), LevelsThatMake(ModuleStream(Repeat(0, 64), 2))},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StreamLevels(c.stream), c.levels);
    EXPECT_EQ(LevelsThatMake(c.stream), c.levels);
  }
  EXPECT_EQ(LevelsThatMake(ModuleStream(random, 0)) & 1u, 1u);
  EXPECT_EQ(LevelsThatMake(ModuleStream(Repeat(0, 64), 2)) & 5u, 4u);
}

TEST(CApiStreamLevels, CallsThatFail) {
  const Bytes stream = ModuleStream(Ascii("abcabcabc"), 2);
  unsigned levels = 77;
  struct Case {
    const char* what;
    const void* src;
    size_t size;
    unsigned* levels;
    tovra_status status;
  };
  const uint8_t byte = 0;
  const Bytes cut = Hex("03 00 00 00 00 EE");
  for (const Case& c :
       {Case{"no levels", stream.data(), stream.size(), nullptr, TOVRA_ERROR_ARGUMENT},
        Case{"no stream", nullptr, 5, &levels, TOVRA_ERROR_ARGUMENT},
        Case{"cut inside a reference", cut.data(), cut.size(), &levels, TOVRA_ERROR_TRUNCATED},
        Case{"past the limit", &byte, size_t{1} << 31, &levels, TOVRA_ERROR_TOO_LARGE}}) {
    levels = 77;
    EXPECT_EQ(tovra_stream_levels(c.src, c.size, c.levels), c.status) << c.what;
    EXPECT_EQ(levels, 77u) << c.what << ": not set";
  }
  // Streams of 3 bytes or fewer hold no data, and no level's stream is one;
  // a header past a 4-byte stream's empty payload is a stream cut short.
  for (const Bytes& s : {Bytes{}, Hex("00"), Hex("00 00 00")}) {
    EXPECT_EQ(tovra_stream_levels(s.empty() ? nullptr : s.data(), s.size(), &levels), TOVRA_OK);
    EXPECT_EQ(levels, 0u) << s.size();
  }
  const Bytes headerOnly = Hex("01 00 00 00");
  EXPECT_EQ(tovra_stream_levels(headerOnly.data(), headerOnly.size(), &levels), TOVRA_ERROR_TRUNCATED);
}

// ---- streaming -----------------------------------------------------------------

// A source over bytes in memory that hands them over at most `chunk` at a
// time, and can fail or end early.
struct Source {
  // Not owned: the bytes must outlive the Source.
  const Bytes* data;
  size_t chunk;
  // Moves on with every successful read, so a Source is good for one pass over the data and a
  // second pass needs a new one.
  size_t at = 0;
  size_t failAt = SIZE_MAX;  // a read from here on fails
  size_t endAt = SIZE_MAX;   // the source ends here
};
ptrdiff_t ReadSource(void* context, void* buffer, size_t size) {
  auto* s = static_cast<Source*>(context);
  if (s->at >= s->failAt) return -1;
  const size_t end = std::min(s->data->size(), s->endAt);
  const size_t n = std::min({size, s->chunk, end - std::min(end, s->at)});
  if (n != 0) std::memcpy(buffer, s->data->data() + s->at, n);
  s->at += n;
  return static_cast<ptrdiff_t>(n);
}

struct Sink {
  Bytes bytes;
  size_t failAfter = SIZE_MAX;  // a write that would pass this fails
  size_t largest = 0;           // the largest write
};
int WriteSink(void* context, const void* data, size_t size) {
  auto* s = static_cast<Sink*>(context);
  if (s->bytes.size() + size > s->failAfter) return 1;
  s->bytes.insert(s->bytes.end(), static_cast<const uint8_t*>(data),
                  static_cast<const uint8_t*>(data) + size);
  s->largest = std::max(s->largest, size);
  return 0;
}

// ---- options never initialised -----------------------------------------------------

// Options whose size no tovra_options has had (a struct zero-filled and
// never given to tovra_options_init, or garbage) are the caller's fault:
// every call that takes options refuses them, where it would otherwise
// have dropped the progress and threads the caller set.
TEST(CApiOptions, ThoseNeverInitialisedAreAnArgumentFault) {
  const Bytes in = Generate(Shape::Text, 20000, 3);
  Bytes packed(tovra_compress_bound(in.size()) + 1);
  size_t packedSize = 0;
  ASSERT_EQ(tovra_compress(in.data(), in.size(), packed.data(), packed.size(), &packedSize, 2), TOVRA_OK);
  tovra_compressor* compressor = tovra_compressor_new();
  ASSERT_NE(compressor, nullptr);
  using Call = std::function<tovra_status(const tovra_options*)>;
  const std::pair<const char*, Call> calls[] = {
      {"tovra_compress_with",
       [&](const tovra_options* o) {
         Bytes out(packed.size());
         size_t n = 0;
         return tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &n, 2, o);
       }},
      {"tovra_compress_using",
       [&](const tovra_options* o) {
         Bytes out(packed.size());
         size_t n = 0;
         return tovra_compress_using(compressor, in.data(), in.size(), out.data(), out.size(), &n, 2, o);
       }},
      {"tovra_decompress_with",
       [&](const tovra_options* o) {
         Bytes out(in.size());
         size_t n = 0;
         return tovra_decompress_with(packed.data(), packedSize, out.data(), out.size(), &n, o);
       }},
      {"tovra_compress_stream",
       [&](const tovra_options* o) {
         Source source{&in, 4096};
         Sink sink;
         unsigned char header[4];
         size_t n = 0;
         return tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, 2, o, header, &n);
       }},
      {"tovra_decompress_stream",
       [&](const tovra_options* o) {
         const Bytes stream(packed.begin(), packed.begin() + static_cast<long>(packedSize));
         Source source{&stream, 4096};
         Sink sink;
         size_t n = 0;
         return tovra_decompress_stream(ReadSource, &source, stream.size(), WriteSink, &sink, o, &n);
       }},
  };
  const size_t size10 = offsetof(tovra_options, progress_context) + sizeof(void*);
  const struct {
    const char* what;
    size_t size;
    tovra_status expected;
  } rows[] = {
      {"zero-filled", 0, TOVRA_ERROR_ARGUMENT},
      {"smaller than 1.0's struct", size10 - 1, TOVRA_ERROR_ARGUMENT},
      {"1.0's struct", size10, TOVRA_OK},
      {"this header's struct", sizeof(tovra_options), TOVRA_OK},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(nullptr), TOVRA_OK) << name << " with no options";
    for (const auto& row : rows) {
      tovra_options options;
      std::memset(&options, 0, sizeof options);
      options.size = row.size;
      EXPECT_EQ(call(&options), row.expected) << name << ", " << row.what;
    }
  }
  tovra_compressor_free(compressor);
}

// A stream cut short (its payload shorter than its header says, its data
// not as long either) is TOVRA_ERROR_TRUNCATED from every decoding call;
// with ignore_header it reads as the format's own decoder has it. What the
// format keeps decodes either way.
struct CutCase {
  const char* what;
  const char* stream;
  tovra_status strict;  // the header read
  size_t size;          // the data's size where it decodes
};

class CApiCutStreams : public ::testing::TestWithParam<CutCase> {};

// Every decoding call on one stream, by how it takes the header.
std::vector<std::pair<tovra_status, size_t>> EveryDecodingCall(const Bytes& stream,
                                                               const tovra_options* options) {
  std::vector<std::pair<tovra_status, size_t>> got;
  Bytes out(64, 0);
  size_t size = 0;
  got.emplace_back(
      tovra_decompress_with(stream.data(), stream.size(), out.data(), out.size(), &size, options), size);
  // Read in short pieces, told the exact size, a larger one, and none.
  for (size_t told : {stream.size(), stream.size() + 100, TOVRA_SIZE_UNKNOWN}) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      Source source{&stream, chunk};
      Sink sink;
      size = 0;
      const tovra_status status =
          tovra_decompress_stream(ReadSource, &source, told, WriteSink, &sink, options, &size);
      got.emplace_back(status, status == TOVRA_OK ? sink.bytes.size() : size);
      if (status == TOVRA_OK) {
        EXPECT_EQ(sink.bytes, Bytes(out.begin(), out.begin() + static_cast<long>(sink.bytes.size())));
      }
    }
  }
  return got;
}

TEST_P(CApiCutStreams, EveryDecodingCallAgrees) {
  const CutCase& c = GetParam();
  const Bytes stream = Hex(c.stream);
  size_t size = 99;
  EXPECT_EQ(tovra_decompressed_size(stream.data(), stream.size(), &size), c.strict);
  Bytes out(64);
  EXPECT_EQ(tovra_decompress(stream.data(), stream.size(), out.data(), out.size(), &size), c.strict);
  if (c.strict == TOVRA_OK) {
    EXPECT_EQ(size, c.size);
  }

  tovra_options strict;
  tovra_options_init(&strict);
  for (const auto& [status, got] : EveryDecodingCall(stream, &strict)) {
    EXPECT_EQ(status, c.strict);
    if (status == TOVRA_OK) {
      EXPECT_EQ(got, c.size);
    }
  }
  // A caller built before ignore_header came (a smaller size) reads the header.
  tovra_options older = strict;
  older.size = offsetof(tovra_options, in_order);
  older.ignore_header = 1;  // not read
  for (const auto& [status, got] : EveryDecodingCall(stream, &older)) EXPECT_EQ(status, c.strict);
  // The header unseen, every one of these decodes to the same data.
  tovra_options unseen = strict;
  unseen.ignore_header = 1;
  for (const auto& [status, got] : EveryDecodingCall(stream, &unseen)) {
    EXPECT_EQ(status, TOVRA_OK);
    EXPECT_EQ(got, c.size);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CApiCutStreams,
    ::testing::Values(
        CutCase{"whole", "05 00 00 00 · 03 · 41 · 42 · EE F3", TOVRA_OK, 8},
        CutCase{"cut after a token", "05 00 00 00 · 03 · 41 · 42", TOVRA_ERROR_TRUNCATED, 2},
        CutCase{"cut by 2 bytes", "07 00 00 00 · 03 · 41 · 42 · EE F3", TOVRA_ERROR_TRUNCATED, 8},
        CutCase{"header only, not 0", "05 00 00 00", TOVRA_ERROR_TRUNCATED, 0},
        CutCase{"header only, 0", "00 00 00 00", TOVRA_OK, 0},
        CutCase{"three bytes", "05 00 00", TOVRA_OK, 0},
        CutCase{"header holds the data's size", "08 00 00 00 · 03 · 41 · 42 · EE F3", TOVRA_OK, 8},
        CutCase{"header smaller than the payload", "01 00 00 00 · 03 · 41 · 42 · EE F3", TOVRA_OK, 8},
        CutCase{"bytes after the last token", "02 00 00 00 · 01 · 41 · 42 43", TOVRA_OK, 7},
        CutCase{"header past any size", "FF FF FF FF · 01 · 41", TOVRA_ERROR_TRUNCATED, 1},
        CutCase{"whole, its header still pending", "FF FF FF FF · 03 · 41 · 42 · EE F3",
                TOVRA_ERROR_TRUNCATED, 8},
        // What the format cannot tell: a cut whose tokens decode to exactly
        // the header's value reads as a header holding the data's size.
        CutCase{"whole, of 11 bytes", "06 00 00 00 · 01 · 41 · EE F2 · F3 F2", TOVRA_OK, 11},
        CutCase{"cut to data of the header's value", "06 00 00 00 · 01 · 41 · EE F2", TOVRA_OK, 6}),
    CaseName<CutCase>);

// Inside a token, a stream is truncated however the header is taken.
TEST(CApi, StreamEndingInsideATokenIsTruncatedHeaderUnseenToo) {
  tovra_options unseen;
  tovra_options_init(&unseen);
  unseen.ignore_header = 1;
  for (const Bytes& stream : {Hex("00 00 00 00 00"), Hex("03 00 00 00 00 EE")}) {
    for (const auto& [status, got] : EveryDecodingCall(stream, &unseen))
      EXPECT_EQ(status, TOVRA_ERROR_TRUNCATED);
  }
}

TEST(CApiStreaming, GivesTheBufferCallsStreamsDataAndProgress) {
  for (const Input& input : kInputs) {
    const Bytes in = Generate(input.shape, input.size, 5);
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(level));
      const Bytes expected = ModuleStream(in, level);
      Calls calls;
      tovra_options options;
      tovra_options_init(&options);
      options.progress = Record;
      options.progress_context = &calls;
      Source source{&in, 1000 + 7 * static_cast<size_t>(level)};
      Sink sink;
      unsigned char header[4];
      size_t size = 0;
      ASSERT_EQ(tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, level, &options,
                                      header, &size),
                TOVRA_OK);
      EXPECT_EQ(Cat({Bytes(header, header + 4), sink.bytes}), expected);
      EXPECT_EQ(size, expected.size());
      EXPECT_EQ(calls, EncodeProgress(in, kStrategies[level].strategy, true));
      EXPECT_LE(sink.largest, size_t{64} << 10);  // a block at a time

      Calls decoded;
      CodecOptions o;
      o.progress = {Record, &decoded};
      Decompress(expected.data(), static_cast<int32_t>(expected.size()), o);
      calls.clear();
      Source packed{&expected, 333};
      Sink back;
      ASSERT_EQ(
          tovra_decompress_stream(ReadSource, &packed, expected.size(), WriteSink, &back, &options, &size),
          TOVRA_OK);
      EXPECT_EQ(back.bytes, in);
      EXPECT_EQ(size, in.size());
      EXPECT_EQ(calls, decoded);
    }
  }
}

TEST(CApiStreaming, Failures) {
  const Bytes in = Generate(Shape::Text, 100000, 6);
  const Bytes packed = ModuleStream(in, 2);
  unsigned char header[4];
  size_t size = 0;
  struct Case {
    const char* what;
    size_t failAt, endAt, sinkFailAfter;
    tovra_status status;
  };
  for (const Case& c : {Case{"source fails", 50000, SIZE_MAX, SIZE_MAX, TOVRA_ERROR_IO},
                        Case{"source ends early", SIZE_MAX, 99999, SIZE_MAX, TOVRA_ERROR_TRUNCATED},
                        Case{"sink fails", SIZE_MAX, SIZE_MAX, 1000, TOVRA_ERROR_IO}}) {
    Source source{&in, 4096};
    source.failAt = c.failAt;
    source.endAt = c.endAt;
    Sink sink;
    sink.failAfter = c.sinkFailAfter;
    EXPECT_EQ(
        tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, 2, nullptr, header, &size),
        c.status)
        << c.what;
    Source stream{&packed, 4096};
    stream.failAt = c.failAt == SIZE_MAX ? SIZE_MAX : packed.size() / 2;
    stream.endAt = c.endAt == SIZE_MAX ? SIZE_MAX : packed.size() - 1;
    Sink back;
    back.failAfter = c.sinkFailAfter;
    EXPECT_EQ(tovra_decompress_stream(ReadSource, &stream, packed.size(), WriteSink, &back, nullptr, &size),
              c.status)
        << c.what;
  }
  const Bytes cut = Hex("03 00 00 00 00 EE");
  Source source{&cut, 10};
  Sink sink;
  EXPECT_EQ(tovra_decompress_stream(ReadSource, &source, cut.size(), WriteSink, &sink, nullptr, &size),
            TOVRA_ERROR_TRUNCATED);
  EXPECT_EQ(tovra_compress_stream(nullptr, nullptr, 0, WriteSink, &sink, 2, nullptr, header, &size),
            TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_compress_stream(ReadSource, &source, 0, WriteSink, &sink, 7, nullptr, header, &size),
            TOVRA_ERROR_ARGUMENT);
  // A size past the limit is the most that is read: the stream is what the
  // source holds (here nothing more).
  EXPECT_EQ(tovra_decompress_stream(ReadSource, &source, size_t{1} << 31, WriteSink, &sink, nullptr, &size),
            TOVRA_OK);
  EXPECT_EQ(size, 0u);
}

// A 1.2 caller's struct ends in padding where in_order now lies (pointers
// of 8 bytes): whatever that padding holds, the stream goes header last.
TEST(CApiOptions, PaddingOfAnOlderStructIsNotInOrder) {
  const Bytes in = Generate(Shape::Text, 5000, 4);
  const Bytes expected = CStream(in, 2, tovra_compress_bound(in.size()) + 1);
  alignas(tovra_options) uint8_t bytes[sizeof(tovra_options)];
  std::memset(bytes, 0x5A, sizeof bytes);
  auto* options = reinterpret_cast<tovra_options*>(bytes);
  (tovra_options_init)(options);  // the library's function, as a 1.2 program calls it
  // What a 1.2 caller's padding may hold, as its compiler left it.
  std::memset(bytes + offsetof(tovra_options, threads) + sizeof(int), 0x5A,
              options->size - offsetof(tovra_options, threads) - sizeof(int));
  Source source{&in, 1000};
  Sink sink;
  unsigned char header[4];
  size_t size = 0;
  ASSERT_EQ(
      tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, 2, options, header, &size),
      TOVRA_OK);
  EXPECT_EQ(Cat({Bytes(header, header + 4), sink.bytes}), expected);
}

// tovra_compress_stream's ways: the size told or read to the source's end,
// the payload handed over as it is made or the whole stream in order
// (header first), on one thread or several. Each gives the buffer call's
// stream; the progress calls have its positions, against the size or,
// while it is not known, the bytes read so far.
struct StreamWay {
  bool unknownSize;
  bool inOrder;
  int threads;
};
class CApiStreamWays : public ::testing::TestWithParam<StreamWay> {};

TEST_P(CApiStreamWays, GiveTheBufferCallsStream) {
  const StreamWay way = GetParam();
  const Input inputs[] = {{"empty", Shape::Text, 0},
                          {"one byte", Shape::Text, 1},
                          {"text", Shape::Text, 200000},
                          {"zeros", Shape::Zeros, 70000},
                          {"text, 3 MiB", Shape::Text, 3 << 20},
                          {"binary, 2 MiB", Shape::Binary, 2 << 20}};
  for (const Input& input : inputs) {
    const Bytes in = Generate(input.shape, input.size, 8);
    for (int level : {0, 2, 3, TOVRA_LEVEL_OPTIMAL}) {
      if (level != 2 && input.size > (1 << 20)) continue;  // keeps the suite quick
      SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(level));
      const Bytes expected = CStream(in, level, tovra_compress_bound(in.size()) + 1);
      Calls calls;
      tovra_options options;
      tovra_options_init(&options);
      options.progress = Record;
      options.progress_context = &calls;
      options.in_order = way.inOrder;
      options.threads = way.threads;
      Source source{&in, 5000 + 3 * static_cast<size_t>(level)};
      Sink sink;
      unsigned char header[4] = {};
      size_t size = 0;
      ASSERT_EQ(tovra_compress_stream(ReadSource, &source, way.unknownSize ? TOVRA_SIZE_UNKNOWN : in.size(),
                                      WriteSink, &sink, level, &options, header, &size),
                TOVRA_OK);
      EXPECT_EQ(size, expected.size());
      EXPECT_EQ(Bytes(header, header + 4), Bytes(expected.begin(), expected.begin() + 4));
      EXPECT_EQ(way.inOrder ? sink.bytes : Cat({Bytes(header, header + 4), sink.bytes}), expected);

      // The buffer call's progress, on one thread.
      Calls told;
      tovra_options buffered;
      tovra_options_init(&buffered);
      buffered.progress = Record;
      buffered.progress_context = &told;
      Bytes again(expected.size() + 1);
      size_t againSize = 0;
      ASSERT_EQ(
          tovra_compress_with(in.data(), in.size(), again.data(), again.size(), &againSize, level, &buffered),
          TOVRA_OK);
      ASSERT_EQ(calls.size(), told.size());
      for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, told[i].first);
        if (!way.unknownSize || i + 1 == calls.size()) {
          EXPECT_EQ(calls[i].second, told[i].second);
        } else {
          EXPECT_LE(calls[i].first, calls[i].second);
          EXPECT_LE(calls[i].second, static_cast<int32_t>(in.size()));
          if (i > 0) {
            EXPECT_GE(calls[i].second, calls[i - 1].second);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, CApiStreamWays,
                         ::testing::Values(StreamWay{true, false, 1}, StreamWay{true, true, 1},
                                           StreamWay{false, true, 1}, StreamWay{false, false, 3},
                                           StreamWay{false, true, 7}, StreamWay{true, false, 4}),
                         [](const ::testing::TestParamInfo<StreamWay>& way) {
                           return std::string(way.param.unknownSize ? "size_unknown" : "size_told") +
                                  (way.param.inOrder ? "_in_order" : "_header_last") + "_threads_" +
                                  std::to_string(way.param.threads);
                         });

TEST(CApiStreaming, FailuresOnSeveralThreadsAndOfUnknownSize) {
  const Bytes in = Generate(Shape::Text, 3 << 20, 9);
  unsigned char header[4];
  size_t size = 0;
  struct Case {
    const char* what;
    size_t told;
    int threads;
    size_t failAt, endAt;
    tovra_status status;
  };
  for (const Case& c :
       {Case{"threads, source fails", in.size(), 4, 2 << 20, SIZE_MAX, TOVRA_ERROR_IO},
        Case{"threads, source ends early", in.size(), 4, SIZE_MAX, in.size() - 1, TOVRA_ERROR_TRUNCATED},
        Case{"unknown size, source fails", TOVRA_SIZE_UNKNOWN, 1, 1 << 20, SIZE_MAX, TOVRA_ERROR_IO},
        Case{"unknown size, source ends", TOVRA_SIZE_UNKNOWN, 1, SIZE_MAX, 12345, TOVRA_OK}}) {
    tovra_options options;
    tovra_options_init(&options);
    options.threads = c.threads;
    Source source{&in, 65536};
    source.failAt = c.failAt;
    source.endAt = c.endAt;
    Sink sink;
    EXPECT_EQ(
        tovra_compress_stream(ReadSource, &source, c.told, WriteSink, &sink, 2, &options, header, &size),
        c.status)
        << c.what;
  }
}

// Threads left to the library mean the cores the process may run on.
TEST(CApi, NoThreadsToldMeansTheCoresThisProcessMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cores = detail::CoresAvailable();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(cores, 1);
}

// Text made as it is read, and a sink that only counts and hashes: no
// buffer of the data's size anywhere.
// The same bytes however they are asked for: a word cut at the end of one
// read goes on in the next.
struct MadeText {
  uint64_t left;
  uint32_t state = 12345;
  // Points at the next character to give out, inside one of the fixed words, which is how a cut
  // word is carried over to the next read.
  const char* word = "";
};
ptrdiff_t ReadMadeText(void* context, void* buffer, size_t size) {
  auto* t = static_cast<MadeText*>(context);
  static const char* words[] = {"river ", "mill ", "runs ", "by ", "the ", "stone ", "water\n", "wheel, "};
  auto* out = static_cast<char*>(buffer);
  size_t n = 0;
  while (n < size && t->left > 0) {
    if (*t->word == '\0') {
      t->state = t->state * 1103515245u + 12345u;
      t->word = words[(t->state >> 16) % 8];
    }
    out[n++] = *t->word++;
    --t->left;
  }
  return static_cast<ptrdiff_t>(n);
}
struct Hashed {
  uint64_t size = 0;
  uint64_t hash = 1469598103934665603ull;
  FILE* copy = nullptr;  // where the bytes also go, or none
};
int WriteHashed(void* context, const void* data, size_t size) {
  auto* h = static_cast<Hashed*>(context);
  for (size_t i = 0; i < size; ++i)
    h->hash = (h->hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  h->size += size;
  return h->copy != nullptr && std::fwrite(data, 1, size, h->copy) != size;
}
ptrdiff_t ReadFile(void* context, void* buffer, size_t size) {
  return static_cast<ptrdiff_t>(std::fread(buffer, 1, size, static_cast<FILE*>(context)));
}

// Ends the process with 0 when 256 MiB go through both ways under an
// address-space limit of what the process holds and `room` more: with the
// size told or not, on `threads` threads.
void StreamUnderAnAddressLimit(const char* packedPath, bool sizeTold, int threads, size_t room) {
  constexpr uint64_t n = uint64_t{256} << 20;
  LimitAddressSpaceToHeldAnd(room);
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  MadeText text{n};
  Hashed packed;
  packed.copy = std::fopen(packedPath, "wb");
  unsigned char header[4];
  size_t streamSize = 0;
  if (packed.copy == nullptr || std::fwrite("\0\0\0\0", 1, 4, packed.copy) != 4) std::_Exit(20);
  const tovra_status s = tovra_compress_stream(ReadMadeText, &text, sizeTold ? n : TOVRA_SIZE_UNKNOWN,
                                               WriteHashed, &packed, 2, &options, header, &streamSize);
  if (s != TOVRA_OK) std::_Exit(30 + s);
  if (std::fseek(packed.copy, 0, SEEK_SET) != 0 || std::fwrite(header, 1, 4, packed.copy) != 4)
    std::_Exit(21);
  std::fclose(packed.copy);
  FILE* in = std::fopen(packedPath, "rb");
  Hashed back;
  size_t size = 0;
  const tovra_status d =
      tovra_decompress_stream(ReadFile, in, streamSize, WriteHashed, &back, nullptr, &size);
  if (d != TOVRA_OK) std::_Exit(40 + d);
  MadeText again{n};
  Hashed original;
  std::vector<char> chunk(1 << 16);
  for (ptrdiff_t got; (got = ReadMadeText(&again, chunk.data(), chunk.size())) > 0;)
    WriteHashed(&original, chunk.data(), static_cast<size_t>(got));
  std::_Exit(size == n && back.hash == original.hash ? 0 : 50);
}

TEST(CApiStreaming, MemoryIsBoundedByTheWindowAndBuffersNotByTheData) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  const std::string path = ::testing::TempDir() + "tovra-stream-" + std::to_string(::getpid());
  // On many threads, under a room that cannot hold them all, the work goes
  // on with the threads there is memory for, the size told or not.
  const struct {
    bool sizeTold;
    int threads;
    size_t room;
  } kRows[] = {{true, 1, 32u << 20}, {false, 1, 32u << 20}, {true, 15, 48u << 20}, {false, 15, 48u << 20}};
  for (const auto& row : kRows) {
    EXPECT_EXIT(StreamUnderAnAddressLimit(path.c_str(), row.sizeTold, row.threads, row.room),
                ::testing::ExitedWithCode(0), "")
        << (row.sizeTold ? "told, " : "unknown, ") << row.threads << " threads, " << (row.room >> 20)
        << " MiB";
  }
  std::remove(path.c_str());
}

// The job size shares the input out in other pieces, and changes no byte
// and no progress call: from one byte a job up to the whole input, and an
// input smaller than the size the library would share out at all.
TEST(CApi, EveryJobSizeGivesTheSameStreamAndProgress) {
  const Bytes in = Generate(Shape::Text, 200000, 17);
  for (int level : {1, 2, 3, TOVRA_LEVEL_OPTIMAL}) {
    Calls expected;
    const Bytes one = CStreamWithProgress(in, level, expected);
    for (size_t jobSize : {size_t{1}, size_t{19}, size_t{5000}, size_t{65536}, in.size(), size_t{1} << 40}) {
      if (jobSize < 1000 && level == TOVRA_LEVEL_OPTIMAL) continue;  // keeps the suite quick
      SCOPED_TRACE("level " + std::to_string(level) + ", job size " + std::to_string(jobSize));
      Calls calls;
      tovra_options options;
      tovra_options_init(&options);
      options.threads = 4;
      options.job_size = jobSize;
      options.progress = Record;
      options.progress_context = &calls;
      Bytes out(tovra_compress_bound(in.size()) + 1);
      size_t size = 0;
      ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options),
                TOVRA_OK);
      out.resize(size);
      EXPECT_TRUE(out == one);
      EXPECT_EQ(calls, expected);
      Source source{&in, 3000};
      Sink sink;
      unsigned char header[4] = {};
      ASSERT_EQ(tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, level, &options,
                                      header, &size),
                TOVRA_OK);
      EXPECT_TRUE(Cat({Bytes(header, header + 4), sink.bytes}) == one);
    }
  }
}

// A source that can be read at any offset, from any thread, and can fail or
// end early.
struct PositionalSource {
  const Bytes* data;
  size_t endAt = SIZE_MAX;       // the source ends here
  uint64_t failAt = UINT64_MAX;  // a read that reaches here fails
  std::atomic<int> reads = 0;
};
ptrdiff_t ReadPositional(void* context, void* buffer, size_t size, uint64_t offset) {
  auto* s = static_cast<PositionalSource*>(context);
  ++s->reads;
  if (offset + size > s->failAt) return -1;
  const size_t end = std::min(s->data->size(), s->endAt);
  const size_t n = offset >= end ? 0 : std::min<size_t>(size, end - static_cast<size_t>(offset));
  if (n != 0) std::memcpy(buffer, s->data->data() + offset, n);
  return static_cast<ptrdiff_t>(n);
}

// With a positional source every thread reads its own part, and the stream
// and progress calls are those of the buffer call; `read` is not called.
TEST(CApiStreaming, APositionalSourceGivesTheBufferCallsStream) {
  const Bytes in = Generate(Shape::Text, (3 << 20) + 777, 15);
  for (int level : {0, 2, TOVRA_LEVEL_OPTIMAL}) {
    const Bytes expected = CStream(in, level, tovra_compress_bound(in.size()) + 1);
    for (int threads : {1, 5}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", threads " + std::to_string(threads));
      PositionalSource source{&in};
      Calls calls;
      tovra_options options;
      tovra_options_init(&options);
      options.threads = threads;
      options.read_at = ReadPositional;
      options.read_at_context = &source;
      options.progress = Record;
      options.progress_context = &calls;
      Sink sink;
      unsigned char header[4] = {};
      size_t size = 0;
      ASSERT_EQ(tovra_compress_stream(nullptr, nullptr, in.size(), WriteSink, &sink, level, &options, header,
                                      &size),
                TOVRA_OK);
      EXPECT_TRUE(Cat({Bytes(header, header + 4), sink.bytes}) == expected);
      EXPECT_GT(source.reads.load(), 0);
      Calls told;
      CStreamWithProgress(in, level, told);
      EXPECT_EQ(calls, told);
    }
  }
}

TEST(CApiStreaming, APositionalSourceThatFailsOrEndsEarly) {
  const Bytes in = Generate(Shape::Text, 2 << 20, 16);
  struct Case {
    const char* what;
    size_t endAt;
    uint64_t failAt;
    tovra_status status;
  };
  for (const Case& c : {Case{"fails", SIZE_MAX, 1500000, TOVRA_ERROR_IO},
                        Case{"ends early", 1500000, UINT64_MAX, TOVRA_ERROR_TRUNCATED}}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      PositionalSource source{&in, c.endAt, c.failAt};
      tovra_options options;
      tovra_options_init(&options);
      options.threads = threads;
      options.read_at = ReadPositional;
      options.read_at_context = &source;
      Sink sink;
      unsigned char header[4] = {};
      size_t size = 0;
      EXPECT_EQ(
          tovra_compress_stream(nullptr, nullptr, in.size(), WriteSink, &sink, 2, &options, header, &size),
          c.status);
    }
  }
  // A size not told is read in order: through `read`, which must be given.
  PositionalSource source{&in};
  tovra_options options;
  tovra_options_init(&options);
  options.read_at = ReadPositional;
  options.read_at_context = &source;
  Sink sink;
  unsigned char header[4] = {};
  size_t size = 0;
  EXPECT_EQ(tovra_compress_stream(nullptr, nullptr, TOVRA_SIZE_UNKNOWN, WriteSink, &sink, 2, &options, header,
                                  &size),
            TOVRA_ERROR_ARGUMENT);
  Source ordered{&in, 100000};
  ASSERT_EQ(tovra_compress_stream(ReadSource, &ordered, TOVRA_SIZE_UNKNOWN, WriteSink, &sink, 2, &options,
                                  header, &size),
            TOVRA_OK);
  EXPECT_EQ(source.reads.load(), 0);
  EXPECT_TRUE(Cat({Bytes(header, header + 4), sink.bytes}) ==
              CStream(in, 2, tovra_compress_bound(in.size()) + 1));
}

// ---- a strategy of the caller's -------------------------------------------------

// A strategy that answers as FindMatch16 does, and checks what each call is
// given: the lookahead 4095 bytes past the window, the window's bytes
// before the data zero, 24 bytes from the lookahead on (zero past the
// data), no match on entry, and the calls in order on the calling thread.
struct Watched {
  const Bytes* data;
  std::thread::id thread = std::this_thread::get_id();
  int32_t next = 0;  // the data offset the next call is to be at, or past
  int32_t calls = 0;
  bool asPromised = true;
};

void WatchedStrategy(void* context, const unsigned char* window, const unsigned char* lookahead,
                     int32_t* length, int32_t* distance) {
  auto& w = *static_cast<Watched*>(context);
  ++w.calls;
  const auto n = static_cast<int64_t>(w.data->size());
  const int64_t p = lookahead - window - 4095 == 0 ? w.next : -1;
  bool ok = p >= 0 && *length == 0 && *distance == 4095 && std::this_thread::get_id() == w.thread;
  // The whole window at the first calls, its last bytes at the others.
  for (int64_t k = w.calls <= 64 ? -4095 : -64; ok && k < 24; ++k) {
    const uint8_t expected = p + k >= 0 && p + k < n ? (*w.data)[static_cast<size_t>(p + k)] : 0;
    ok = lookahead[k] == expected;
  }
  w.asPromised = w.asPromised && ok;
  FindMatch16(window, lookahead, *length, *distance);
  w.next = static_cast<int32_t>(p + (*length >= 3 ? std::min<int64_t>(*length, n - p) : 1));
}

// Given every compressing call and any thread count, a strategy gives the
// stream of the greedy parse of its answers: with FindMatch16's, level 2's.
TEST(CApiStrategy, EveryCompressingCallGivesTheParseOfItsAnswers) {
  const struct {
    const char* what;
    Bytes in;
  } inputs[] = {
      {"empty", {}},
      {"one byte", Ascii("x")},
      {"text", Generate(Shape::Text, 40000, 12)},
      {"past 1 MiB, where threads would share the work", Generate(Shape::Zeros, (1 << 20) + 5000, 13)}};
  tovra_compressor* compressor = tovra_compressor_new();
  for (const auto& input : inputs) {
    const Bytes expected = CStream(input.in, 2, tovra_compress_bound(input.in.size()) + 1);
    const std::function<Bytes(const tovra_options&)> calls[] = {
        [&](const tovra_options& options) {
          Bytes out(tovra_compress_bound(input.in.size()) + 1);
          size_t size = 0;
          EXPECT_EQ(tovra_compress_with(input.in.data(), input.in.size(), out.data(), out.size(), &size, 0,
                                        &options),
                    TOVRA_OK);
          out.resize(size);
          return out;
        },
        [&](const tovra_options& options) {
          Bytes out(expected.size());  // made aside and copied
          size_t size = 0;
          EXPECT_EQ(tovra_compress_using(compressor, input.in.data(), input.in.size(), out.data(), out.size(),
                                         &size, TOVRA_LEVEL_OPTIMAL, &options),
                    TOVRA_OK);
          out.resize(size);
          return out;
        },
        [&](const tovra_options& options) {
          Source source{&input.in, 7000};
          Sink sink;
          unsigned char header[4] = {};
          size_t size = 0;
          EXPECT_EQ(tovra_compress_stream(ReadSource, &source, input.in.size(), WriteSink, &sink, 3, &options,
                                          header, &size),
                    TOVRA_OK);
          return Cat({Bytes(header, header + 4), sink.bytes});
        },
        [&](const tovra_options& options) {
          Source source{&input.in, 7000};
          Sink sink;
          unsigned char header[4] = {};
          size_t size = 0;
          tovra_options inOrder = options;
          inOrder.in_order = 1;
          EXPECT_EQ(tovra_compress_stream(ReadSource, &source, TOVRA_SIZE_UNKNOWN, WriteSink, &sink, 1,
                                          &inOrder, header, &size),
                    TOVRA_OK);
          return sink.bytes;
        },
    };
    for (size_t way = 0; way < std::size(calls); ++way) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(input.what) + ", call " + std::to_string(way) + ", threads " +
                     std::to_string(threads));
        Watched watched{&input.in};
        tovra_options options;
        tovra_options_init(&options);
        options.threads = threads;
        options.strategy = WatchedStrategy;
        options.strategy_context = &watched;
        EXPECT_TRUE(calls[way](options) == expected);
        EXPECT_TRUE(watched.asPromised);
        EXPECT_EQ(watched.next, static_cast<int32_t>(input.in.size()));
        EXPECT_EQ(watched.calls > 0, !input.in.empty());
      }
    }
  }
  tovra_compressor_free(compressor);
}

// The level must still be one the library has; a caller built before the
// strategy came (1.3's struct) has it unseen, whatever its memory holds.
TEST(CApiStrategy, LevelIsCheckedAndOlderCallersHaveNone) {
  const Bytes in = Generate(Shape::Text, 5000, 14);
  Watched watched{&in};
  tovra_options options;
  tovra_options_init(&options);
  options.strategy = WatchedStrategy;
  options.strategy_context = &watched;
  Bytes out(tovra_compress_bound(in.size()) + 1);
  size_t size = 0;
  for (int level : {-1, 5}) {
    EXPECT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options),
              TOVRA_ERROR_ARGUMENT);
  }
  EXPECT_EQ(watched.calls, 0);

  const size_t size13 = offsetof(tovra_options, strategy);
  alignas(tovra_options) uint8_t bytes[sizeof(tovra_options)];
  std::memset(bytes, 0x5A, sizeof bytes);  // an older caller's memory past its struct
  auto* older = reinterpret_cast<tovra_options*>(bytes);
  tovra_options_init_size(older, size13);
  ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, 3, older), TOVRA_OK);
  out.resize(size);
  EXPECT_TRUE(out == CStream(in, 3, tovra_compress_bound(in.size()) + 1));
}

// ---- threads -------------------------------------------------------------------

// Ends the process with 0 when 15 threads, under an address-space limit of
// what the process holds and `room` more, give the one-thread stream:
// threads that cannot be had, or whose memory cannot be, are done without.
void ThreadsUnderAnAddressLimit(const Bytes& in, const Bytes& expected, size_t room, int level) {
  Bytes out(tovra_compress_bound(in.size()) + 1);
  LimitAddressSpaceToHeldAnd(room);
  tovra_options options;
  tovra_options_init(&options);
  options.threads = 15;
  size_t size = 0;
  const tovra_status s =
      tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options);
  if (s != TOVRA_OK) std::_Exit(30 + s);
  std::_Exit(size == expected.size() && std::equal(expected.begin(), expected.end(), out.begin()) ? 0 : 50);
}

TEST(CApi, ThreadsThatCannotBeHadAreDoneWithout) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  const Bytes in = Generate(Shape::Text, 24 << 20, 12);
  const Bytes expected = CStream(in, 2, tovra_compress_bound(in.size()) + 1);
  for (size_t room : {size_t{24} << 20, size_t{48} << 20, size_t{96} << 20, size_t{160} << 20})
    EXPECT_EXIT(ThreadsUnderAnAddressLimit(in, expected, room, 2), ::testing::ExitedWithCode(0), "")
        << (room >> 20) << " MiB";
  // The optimal level's workers likewise.
  const Bytes small(in.begin(), in.begin() + (4 << 20));
  const Bytes smallest = CStream(small, TOVRA_LEVEL_OPTIMAL, tovra_compress_bound(small.size()) + 1);
  for (size_t room : {size_t{16} << 20, size_t{48} << 20})
    EXPECT_EXIT(ThreadsUnderAnAddressLimit(small, smallest, room, TOVRA_LEVEL_OPTIMAL),
                ::testing::ExitedWithCode(0), "")
        << "optimal, " << (room >> 20) << " MiB";
}

TEST(CApi, ConcurrentCallsGiveWhatOneThreadGives) {
  std::vector<Bytes> inputs, streams;
  for (const Input& input : kInputs) {
    inputs.push_back(Generate(input.shape, input.size / 2, 8));
    // ModuleStream changes a variable outside itself while it runs, so the expected streams are
    // all made here, before the first thread starts.
    streams.push_back(ModuleStream(inputs.back(), 2));
  }
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed; they are read after the joins.
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    // `t` is copied because the loop goes on changing it. The rest is shared by reference and
    // stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < inputs.size(); ++k) {
          // Thread t begins at input t, so different inputs are in work at the same time: with 8
          // inputs, thread 2 goes 2, 3, up to 7, then 0 and 1.
          const size_t i = (k + t) % inputs.size();
          const std::vector<std::byte> packed = tovra::compress(std::as_bytes(std::span(inputs[i])), 2);
          const std::vector<std::byte> back = tovra::decompress(packed);
          // The last comparison reads as many original bytes as `back` holds, so the check of the
          // sizes must stay in front of it.
          if (!std::equal(packed.begin(), packed.end(), reinterpret_cast<const std::byte*>(streams[i].data()),
                          reinterpret_cast<const std::byte*>(streams[i].data() + streams[i].size())) ||
              packed.size() != streams[i].size() || back.size() != inputs[i].size() ||
              !std::equal(back.begin(), back.end(), reinterpret_cast<const std::byte*>(inputs[i].data())))
            ++failures[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace
}  // namespace tovra::test
