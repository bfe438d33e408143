// The C API: the same streams and data as the module-variable interface at
// every level, each status where it is due, nothing written past a
// destination's capacity, and calls from several threads at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "codec/tovra.h"
#include "generators.h"
#include "lib/core.h"
#include "lib/tovra.h"
#include "lib/tovra.hpp"
#include "test_util.h"

namespace tovra::test {
namespace {

// The module-variable interface's stream for `in` at `level`.
Bytes ModuleStream(const Bytes& in, int level) {
  const MatchFinder saved = ActiveMatchFinder;
  ActiveMatchFinder = kLevels[level].strategy;
  TMemoryStream input;
  input.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
  const Bytes out = StreamBytes(*CompressStream(input));
  ActiveMatchFinder = saved;
  return out;
}

Bytes CStream(const Bytes& in, int level, size_t capacity) {
  Bytes out(capacity);
  size_t size = 0;
  EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level), TOVRA_OK);
  out.resize(size);
  return out;
}

struct Input {
  const char* name;
  Shape shape;
  size_t size;
};
const Input kInputs[] = {{"text", Shape::Text, 300000},      {"xml", Shape::Xml, 70000},
                         {"binary", Shape::Binary, 70000},   {"random", Shape::Random, 40000},
                         {"zeros", Shape::Zeros, 100000},    {"run", Shape::Run, 50000},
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
      ASSERT_EQ(tovra_decompress(expected.data(), expected.size(), back.data(), back.size(), &size), TOVRA_OK);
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
  for (size_t n = 0; n <= 4; ++n) {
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
    ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options), TOVRA_OK);
    EXPECT_EQ(calls, EncodeProgress(in, kLevels[level].strategy, true)) << level;
    out.resize(size);

    Calls decoded;
    CodecOptions o;
    o.progress = {Record, &decoded};
    Decompress(out.data(), static_cast<int32_t>(out.size()), o);
    calls.clear();
    Bytes back(in.size());
    ASSERT_EQ(tovra_decompress_with(out.data(), out.size(), back.data(), back.size(), &size, &options), TOVRA_OK);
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
    const Calls expected = EncodeProgress(in, kLevels[level].strategy, true);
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
        ASSERT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, &options), TOVRA_OK);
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
    EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompress(nullptr, 5, out.data(), out.size(), &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompress(out.data(), 4, nullptr, 1, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompress(out.data(), 4, out.data(), 1, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompressed_size(nullptr, 5, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decompressed_size(out.data(), 4, nullptr), TOVRA_ERROR_ARGUMENT);
}

TEST(CApi, TruncatedStreams) {
  // A header and a lone flag byte; a reference without its second byte.
  for (const Bytes& stream : {Hex("00 00 00 00 00"), Hex("03 00 00 00 00 EE"), Hex("04 00 00 00 03 41 42 EE")}) {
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
    EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), capacity, &size, 2), TOVRA_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(capacity), out.end()), Bytes(16, 0xA5)) << capacity;
  }
  // Level 0: refused before the work.
  size_t size = 0;
  Bytes small(100);
  EXPECT_EQ(tovra_compress(in.data(), in.size(), small.data(), small.size(), &size, 0), TOVRA_ERROR_DST_TOO_SMALL);
  for (size_t capacity : {size_t{0}, in.size() - 1}) {
    Bytes out(capacity + 16, 0xA5);
    EXPECT_EQ(tovra_decompress(stream.data(), stream.size(), out.data(), capacity, &size),
              TOVRA_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(out, Bytes(capacity + 16, 0xA5)) << "nothing is written";
  }
}

// Ends the process with 0 when the compression fails for want of memory.
void CompressUnderAnAddressLimit() {
  static const Bytes in = Generate(Shape::Random, 64u << 20, 1);
  rlimit r{};
  r.rlim_cur = r.rlim_max = static_cast<rlim_t>(in.size()) + (24u << 20);
  ::setrlimit(RLIMIT_AS, &r);
  uint8_t out[64];
  size_t size = 0;
  const tovra_status s = tovra_compress(in.data(), in.size(), out, sizeof out, &size, 2);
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

TEST(CApi, StatusStrings) {
  for (int s = TOVRA_OK; s <= TOVRA_ERROR_IO; ++s)
    EXPECT_STRNE(tovra_status_string(static_cast<tovra_status>(s)), "unknown status") << s;
  // The enumeration holds any value of its bits: a C caller may pass one.
  EXPECT_STREQ(tovra_status_string(static_cast<tovra_status>(7)), "unknown status");
  EXPECT_STREQ(tovra_version(), "1.2.0");
}

// ---- streaming -----------------------------------------------------------------

// A source over bytes in memory that hands them over at most `chunk` at a
// time, and can fail or end early.
struct Source {
  const Bytes* data;
  size_t chunk;
  size_t at = 0;
  size_t failAt = SIZE_MAX;  // a read from here on fails
  size_t endAt = SIZE_MAX;   // the source ends here
};
ptrdiff_t ReadSource(void* context, void* buffer, size_t size) {
  auto* s = static_cast<Source*>(context);
  if (s->at >= s->failAt) return -1;
  const size_t end = std::min(s->data->size(), s->endAt);
  const size_t n = std::min({size, s->chunk, end - std::min(end, s->at)});
  std::memcpy(buffer, s->data->data() + s->at, n);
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
  s->bytes.insert(s->bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  s->largest = std::max(s->largest, size);
  return 0;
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
      ASSERT_EQ(tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, level, &options, header, &size),
                TOVRA_OK);
      EXPECT_EQ(Cat({Bytes(header, header + 4), sink.bytes}), expected);
      EXPECT_EQ(size, expected.size());
      EXPECT_EQ(calls, EncodeProgress(in, kLevels[level].strategy, true));
      EXPECT_LE(sink.largest, size_t{64} << 10);  // a stretch at a time

      Calls decoded;
      CodecOptions o;
      o.progress = {Record, &decoded};
      Decompress(expected.data(), static_cast<int32_t>(expected.size()), o);
      calls.clear();
      Source packed{&expected, 333};
      Sink back;
      ASSERT_EQ(tovra_decompress_stream(ReadSource, &packed, expected.size(), WriteSink, &back, &options, &size),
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
    EXPECT_EQ(tovra_compress_stream(ReadSource, &source, in.size(), WriteSink, &sink, 2, nullptr, header, &size),
              c.status)
        << c.what;
    Source stream{&packed, 4096};
    stream.failAt = c.failAt == SIZE_MAX ? SIZE_MAX : packed.size() / 2;
    stream.endAt = c.endAt == SIZE_MAX ? SIZE_MAX : packed.size() - 1;
    Sink back;
    back.failAfter = c.sinkFailAfter;
    EXPECT_EQ(tovra_decompress_stream(ReadSource, &stream, packed.size(), WriteSink, &back, nullptr, &size), c.status)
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
  EXPECT_EQ(tovra_decompress_stream(ReadSource, &source, size_t{1} << 31, WriteSink, &sink, nullptr, &size),
            TOVRA_ERROR_TOO_LARGE);
}

// Text made as it is read, and a sink that only counts and hashes: no
// buffer of the data's size anywhere.
// The same bytes however they are asked for: a word cut at the end of one
// read goes on in the next.
struct MadeText {
  uint64_t left;
  uint32_t state = 12345;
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
  for (size_t i = 0; i < size; ++i) h->hash = (h->hash ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  h->size += size;
  return h->copy != nullptr && std::fwrite(data, 1, size, h->copy) != size;
}
ptrdiff_t ReadFile(void* context, void* buffer, size_t size) {
  return static_cast<ptrdiff_t>(std::fread(buffer, 1, size, static_cast<FILE*>(context)));
}

// Ends the process with 0 when 256 MiB go through both ways under an
// address-space limit of what the process holds and 32 MiB more.
void StreamUnderAnAddressLimit(const char* packedPath) {
  constexpr uint64_t n = uint64_t{256} << 20;
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit r{};
  r.rlim_cur = r.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32u << 20);
  ::setrlimit(RLIMIT_AS, &r);
  MadeText text{n};
  Hashed packed;
  packed.copy = std::fopen(packedPath, "wb");
  unsigned char header[4];
  size_t streamSize = 0;
  if (packed.copy == nullptr || std::fwrite("\0\0\0\0", 1, 4, packed.copy) != 4) std::_Exit(20);
  const tovra_status s = tovra_compress_stream(ReadMadeText, &text, n, WriteHashed, &packed, 2, nullptr, header, &streamSize);
  if (s != TOVRA_OK) std::_Exit(30 + s);
  if (std::fseek(packed.copy, 0, SEEK_SET) != 0 || std::fwrite(header, 1, 4, packed.copy) != 4) std::_Exit(21);
  std::fclose(packed.copy);
  FILE* in = std::fopen(packedPath, "rb");
  Hashed back;
  size_t size = 0;
  const tovra_status d = tovra_decompress_stream(ReadFile, in, streamSize, WriteHashed, &back, nullptr, &size);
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
  EXPECT_EXIT(StreamUnderAnAddressLimit(path.c_str()), ::testing::ExitedWithCode(0), "");
  std::remove(path.c_str());
}

// ---- threads -------------------------------------------------------------------

TEST(CApi, ConcurrentCallsGiveWhatOneThreadGives) {
  std::vector<Bytes> inputs, streams;
  for (const Input& input : kInputs) {
    inputs.push_back(Generate(input.shape, input.size / 2, 8));
    streams.push_back(ModuleStream(inputs.back(), 2));
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < inputs.size(); ++k) {
          const size_t i = (k + t) % inputs.size();
          const std::vector<std::byte> packed = tovra::compress(std::as_bytes(std::span(inputs[i])), 2);
          const std::vector<std::byte> back = tovra::decompress(packed);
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
