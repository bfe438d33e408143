// The optimal level: the smallest stream there is, checked against the
// tests' own searches (smallest_stream.h) on small inputs and against every
// greedy level on larger ones; the nearest longest match at every
// position; the same bytes at any thread count, in any chunks, streamed or
// not; progress as at the other levels; and past what the path first holds
// undecided, the same smallest stream, its ring grown.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/core.h"
#include "lib/encode/optimal_parse.h"
#include "lib/find/longest_match.h"
#include "lib/tovra.h"
#include "lib/tovra.hpp"
#include "lib/tuning.h"
#include "simple_decoder.h"
#include "smallest_stream.h"
#include "test_util.h"

namespace tovra::test {
namespace {

constexpr int kOptimal = TOVRA_LEVEL_OPTIMAL;

Bytes CStream(const Bytes& in, int level, const tovra_options* options = nullptr) {
  Bytes out(tovra_compress_bound(in.size()) + 1);
  size_t size = 0;
  EXPECT_EQ(tovra_compress_with(in.data(), in.size(), out.data(), out.size(), &size, level, options),
            TOVRA_OK);
  out.resize(size);
  return out;
}

int64_t Payload(const Bytes& stream) { return static_cast<int64_t>(stream.size()) - 4; }

struct Token {
  size_t position;
  int length;    // 1 for a literal
  int distance;  // 0 for a literal
};

// The stream's tokens, read as the format defines them.
std::vector<Token> TokensOf(const Bytes& stream) {
  std::vector<Token> tokens;
  size_t i = 4, at = 0;
  while (i < stream.size()) {
    const unsigned flags = stream[i++];
    for (int bit = 0; bit < 8 && i < stream.size(); ++bit) {
      if (flags >> bit & 1u) {
        tokens.push_back({at++, 1, 0});
        ++i;
        continue;
      }
      const uint32_t ring = stream[i] | (stream[i + 1] >> 4) << 8;
      const int length = (stream[i + 1] & 15) + 3;
      tokens.push_back({at, length, static_cast<int>((static_cast<uint32_t>(at) - ring - 18) & 0xFFF)});
      at += static_cast<size_t>(length);
      i += 2;
    }
  }
  return tokens;
}

// A stream every decoder of the format reads as `in`: the header holds the
// payload's size, no reference has distance 0, and it decodes right both
// byte by byte and through the library.
void ExpectDecodesTo(const Bytes& stream, const Bytes& in, const std::string& what) {
  ASSERT_GE(stream.size(), 4u) << what;
  EXPECT_EQ(stream[0] | stream[1] << 8 | stream[2] << 16 | static_cast<uint32_t>(stream[3]) << 24,
            stream.size() - 4)
      << what;
  for (const Token& t : TokensOf(stream))
    if (t.length > 1) {
      ASSERT_NE(t.distance, 0) << what << ": a reference of distance 0 at " << t.position;
    }
  Bytes simple;
  ASSERT_TRUE(SimpleDecode(stream.data(), stream.size(), simple)) << what;
  EXPECT_EQ(simple, in) << what;
  Bytes back(in.size());
  size_t size = 0;
  ASSERT_EQ(tovra_decompress(stream.data(), stream.size(), back.data(), back.size(), &size), TOVRA_OK)
      << what;
  EXPECT_EQ(back, in) << what;
}

struct Encoded {
  Bytes stream;
  Calls calls;
  int64_t growths = 0;  // how many times the path's ring grew
};

void Take(void* context, const uint8_t* bytes, size_t size) {
  auto& out = *static_cast<Bytes*>(context);
  out.insert(out.end(), bytes, bytes + size);
}

// How the core's window has the input: in place, where it asks for it, or
// in order from a source whose size is not known before (open).
enum class Read { InPlace, At, Open };

// The progress calls of a size not known before count against the input
// read so far until the last: checked, then made those of a size known.
void AsIfKnown(Calls& calls, size_t size) {
  int32_t last = 0;
  for (auto& [position, total] : calls) {
    EXPECT_LE(position, total);
    EXPECT_LE(total, static_cast<int32_t>(size));
    EXPECT_GE(total, last);
    last = total;
    total = static_cast<int32_t>(size);
  }
}

// Through the core: the payload handed to a sink, the input read as
// `read` says; `undecided` the most positions the path may hold undecided.
Encoded Core(const Bytes& in, int threads, int32_t chunk, Read read,
             int32_t undecided = tuning::kPathUndecided) {
  Encoded e;
  core::EncodeOptions options;
  options.level = kOptimal;
  options.threads = threads;
  options.jobSize = chunk;
  options.progress = Progress{Record, &e.calls};
  const auto n = static_cast<int32_t>(in.size());
  size_t at = 0;
  const auto window =
      read == Read::At ? std::make_unique<detail::Window>(
                             n, detail::Window::SourceAt([&in](uint8_t* to, int64_t offset, int32_t count) {
                               std::memcpy(to, in.data() + offset, static_cast<size_t>(count));
                             }))
      : read == Read::Open ? std::make_unique<detail::Window>(
                                 [&](uint8_t* to, int32_t count) {
                                   const size_t got = std::min(static_cast<size_t>(count), in.size() - at);
                                   if (got != 0) std::memcpy(to, in.data() + at, got);
                                   at += got;
                                   return static_cast<int32_t>(got);
                                 },
                                 static_cast<int32_t>(core::kLargestInput))
                           : std::make_unique<detail::Window>(n, in.data());
  e.stream.assign(4, 0);
  detail::TokenSink sink{Take, &e.stream};
  Bytes buffer(static_cast<size_t>(core::kSinkBufferSize));
  detail::TokenWriter writer(buffer.data(), &sink);
  e.growths = core::EncodeOptimal(*window, options, writer, undecided);
  writer.EndBlock();
  const int64_t payload = writer.PayloadSize();
  for (int i = 0; i < 4; ++i) e.stream[static_cast<size_t>(i)] = static_cast<uint8_t>(payload >> (8 * i));
  e.calls.emplace_back(n, n);  // the final call is the caller's
  if (read == Read::Open) AsIfKnown(e.calls, in.size());
  return e;
}

Bytes Mixed(size_t partSize, uint32_t seed) {
  Bytes in;
  for (Shape shape : {Shape::Text, Shape::Zeros, Shape::Random, Shape::LongPeriod, Shape::Run, Shape::Binary,
                      Shape::Periodic17, Shape::Text}) {
    const Bytes part = Generate(shape, partSize + seed % 7 * 1111, seed);
    ++seed;
    in.insert(in.end(), part.begin(), part.end());
  }
  return in;
}

// ---- the stream itself --------------------------------------------------------

struct Example {
  const char* what;
  Bytes in;
  const char* stream;
};

// Worked examples: distance 1 (which the greedy levels never use), the zero
// bytes in front of the data, the distance of the longest match counted
// into the zero bytes behind the input, and of two paths of one weight the
// one whose last token is the shorter.
TEST(OptimalLevel, WorkedExamples) {
  const Example examples[] = {
      {"empty", {}, "00 00 00 00"},
      {"abc", Ascii("abc"), "04 00 00 00 · 07 · 61 · 62 · 63"},
      // a, then 23 bytes at distance 1: 18 and 5 (level 2: 7 bytes of payload)
      {"24 a", Repeat(0x61, 24), "06 00 00 00 · 01 · 61 · EE FF · 00 02"},
      {"a and 7 b", Ascii("abbbbbbb"), "05 00 00 00 · 03 · 61 · 62 · EF F3"},
      // from the zero bytes in front, at distance 1: 18, then 12
      {"30 zeros", Repeat(0, 30), "05 00 00 00 · 00 · ED FF · FF F9"},
      // the longest match, 18 zero bytes at distance 20, cut to the 5 left
      {"ab and 5 zeros", Hex("61 62 00 00 00 00 00"), "05 00 00 00 · 03 · 61 · 62 · DC F2"},
      {"nine bytes", Hex("01 02 03 04 05 06 07 08 00"),
       "0B 00 00 00 · FF · 01 02 03 04 05 06 07 08 · 01 · 00"},
  };
  for (const Example& e : examples) {
    EXPECT_EQ(ToHex(CStream(e.in, kOptimal)), ToHex(Hex(e.stream))) << e.what;
    EXPECT_EQ(ToHex(Core(e.in, 1, 0, Read::InPlace).stream), ToHex(Hex(e.stream))) << e.what;
  }
}

// Tiny inputs, each against every sequence of tokens that decodes to it:
// every string over {0, a} of up to 9 bytes, and random ones over three
// letters and the zero byte.
TEST(OptimalLevel, SmallestOfEveryTokenSequence) {
  std::vector<Bytes> inputs;
  for (size_t n = 0; n <= 9; ++n)
    for (uint32_t bits = 0; bits < (1u << n); ++bits) {
      Bytes in;
      for (size_t k = 0; k < n; ++k) in.push_back((bits >> k & 1u) ? 0x61 : 0);
      inputs.push_back(in);
    }
  std::mt19937 rng(46);
  for (int k = 0; k < 300; ++k) {
    Bytes in(10 + rng() % 7);
    for (uint8_t& b : in) b = static_cast<uint8_t>("abc"[rng() % 3] * (rng() % 5 != 0));
    inputs.push_back(in);
  }
  for (const Bytes& in : inputs) {
    const Bytes stream = CStream(in, kOptimal);
    ExpectDecodesTo(stream, in, ToHex(in));
    ASSERT_EQ(Payload(stream), SmallestPayloadOfEverySequence(in.data(), in.size())) << ToHex(in);
  }
}

Bytes Random(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out)
    b = static_cast<uint8_t>(alphabet == 256 ? rng() : 'a' + rng() % static_cast<uint32_t>(alphabet));
  return out;
}

struct Small {
  std::string what;
  Bytes in;
};

std::vector<Small> SmallInputs() {
  std::vector<Small> cases;
  for (size_t n = 0; n <= 70; ++n)
    cases.push_back({"random " + std::to_string(n), Random(n, static_cast<uint32_t>(n))});
  for (int alphabet : {2, 3, 4})
    for (size_t n : {40, 100, 301})
      for (uint32_t seed = 0; seed < 3; ++seed)
        cases.push_back(
            {"alphabet " + std::to_string(alphabet) + " " + std::to_string(n), Random(n, seed, alphabet)});
  // Runs, and runs after other bytes: distance 1 or 2 where the parse must
  // choose how to cut them.
  for (size_t n : {1, 2, 3, 17, 18, 19, 20, 21, 36, 37, 38, 39, 55, 145}) {
    cases.push_back({"run " + std::to_string(n), Repeat(0x61, n)});
    cases.push_back({"b, run " + std::to_string(n), Cat({Ascii("b"), Repeat(0x61, n)})});
    Bytes ab;
    for (size_t k = 0; k < n; ++k) ab.push_back(static_cast<uint8_t>("ab"[k % 2]));
    cases.push_back({"ab " + std::to_string(n), ab});
  }
  // The zero bytes in front: zeros first, last, between; data matched
  // partly by the zeros.
  for (size_t z : {1, 2, 3, 4, 17, 18, 19, 40}) {
    cases.push_back({"zeros first " + std::to_string(z), Cat({Repeat(0, z), Random(30, 7)})});
    cases.push_back({"zeros last " + std::to_string(z), Cat({Random(30, 8), Repeat(0, z)})});
    cases.push_back(
        {"zeros between " + std::to_string(z), Cat({Ascii("xy"), Repeat(0, z), Ascii("xy"), Repeat(0, z)})});
    cases.push_back(
        {"zeros and a " + std::to_string(z), Cat({Repeat(0, z), Ascii("a"), Repeat(0, z + 3), Ascii("a")})});
  }
  // Token counts around multiples of eight: literals only, and references
  // among them.
  for (size_t n : {7, 8, 9, 15, 16, 17, 23, 24, 25, 63, 64, 65}) {
    cases.push_back({"literals " + std::to_string(n), Random(n, 1000 + static_cast<uint32_t>(n))});
    Bytes mixed = Random(n, 2000 + static_cast<uint32_t>(n));
    AppendCopy(mixed, 0, std::min<size_t>(n, 5));
    AppendCopy(mixed, n / 2, n);
    cases.push_back({"literals and references " + std::to_string(n), mixed});
  }
  cases.push_back({"text", Generate(Shape::Text, 400, 3)});
  cases.push_back({"periodic", Generate(Shape::Periodic17, 400, 4)});
  return cases;
}

// Small inputs of every kind against the search over every state of the
// open group.
TEST(OptimalLevel, SmallestStreamOnSmallInputs) {
  for (const Small& c : SmallInputs()) {
    const Bytes stream = CStream(c.in, kOptimal);
    ExpectDecodesTo(stream, c.in, c.what);
    EXPECT_EQ(Payload(stream), SmallestPayload(c.in.data(), c.in.size())) << c.what;
  }
}

// Inputs long enough for the path to be settled and its tokens committed
// at several checks on the way, of the kinds where it stays undecided
// longest: runs with bits flipped, periodic data, a small alphabet.
TEST(OptimalLevel, SmallestStreamAcrossCommits) {
  std::mt19937 rng(45);
  Bytes flipped(14000, 0x61);
  for (uint8_t& b : flipped)
    if (rng() % 97 == 0) b ^= 1;
  const std::vector<Small> inputs = {{"flipped run", flipped},
                                     {"periodic", Generate(Shape::Periodic17, 13000, 1)},
                                     {"alphabet 2", Generate(Shape::Alphabet2, 13000, 2)},
                                     {"text", Generate(Shape::Text, 13000, 3)},
                                     {"mixed", Mixed(1700, 4)}};
  for (const Small& c : inputs) {
    const Bytes stream = CStream(c.in, kOptimal);
    ExpectDecodesTo(stream, c.in, c.what);
    EXPECT_EQ(Payload(stream), SmallestPayload(c.in.data(), c.in.size())) << c.what;
  }
}

// At the window's far end: a block seen again exactly 4094, 4095, 4096 and
// 4097 bytes later (only the first two are in reach), and data that starts
// 4095 bytes in with zeros, which the zero bytes in front reach no more.
TEST(OptimalLevel, SmallestStreamAtTheWindowsEdge) {
  for (size_t distance : {4094, 4095, 4096, 4097}) {
    Bytes in = Random(distance + 40, static_cast<uint32_t>(distance));
    std::copy(in.begin(), in.begin() + 20, in.begin() + static_cast<ptrdiff_t>(distance));
    const Bytes stream = CStream(in, kOptimal);
    const std::string what = "repeat at " + std::to_string(distance);
    ExpectDecodesTo(stream, in, what);
    EXPECT_EQ(Payload(stream), SmallestPayload(in.data(), in.size())) << what;
  }
  for (size_t at : {4090, 4094, 4095, 4096}) {
    const Bytes in = Cat({Random(at, 9), Repeat(0, 25)});
    const std::string what = "zeros at " + std::to_string(at);
    const Bytes stream = CStream(in, kOptimal);
    ExpectDecodesTo(stream, in, what);
    EXPECT_EQ(Payload(stream), SmallestPayload(in.data(), in.size())) << what;
  }
}

Bytes ThisExecutable(size_t size) {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  b.resize(std::min(b.size(), size));
  return b;
}

// The bench's kinds of input, and this program's own code: never larger
// than any greedy level's stream.
TEST(OptimalLevel, NeverLargerThanAGreedyLevel) {
#if defined(TOVRA_SANITIZED)
  const size_t size = 64 << 10;
#else
  const size_t size = 256 << 10;
#endif
  std::vector<Small> inputs;
  uint32_t seed = 460;
  for (Shape shape : kShapes) inputs.push_back({ShapeName(shape), Generate(shape, size, seed++)});
  inputs.push_back({"executable", ThisExecutable(size)});
  for (const Small& c : inputs) {
    const Bytes optimal = CStream(c.in, kOptimal);
    ExpectDecodesTo(optimal, c.in, c.what);
    for (int level = 0; level <= 3; ++level)
      EXPECT_LE(optimal.size(), CStream(c.in, level).size()) << c.what << " against level " << level;
  }
}

// ---- the longest match ----------------------------------------------------------

// The finder's answer at every position against a scan of every distance,
// on the window as the encoder lays it out, found in pieces that go on from
// the last one, pieces that a new finder starts, and pieces that one finder
// is asked for out of turn (before or after where it stands).
TEST(LongestMatch, NearestOfTheLongestAtEveryPosition) {
  std::vector<Small> inputs;
  uint32_t seed = 47;
  for (Shape shape : kShapes) inputs.push_back({ShapeName(shape), Generate(shape, 8000, seed++)});
  inputs.push_back(
      {"zeros after text", Cat({Generate(Shape::Text, 3000, 1), Repeat(0, 5000), Ascii("abc")})});
  for (const Small& c : inputs) {
    const auto n = static_cast<int32_t>(c.in.size());
    const int32_t first = detail::kZeroPrefix;
    const int32_t end = first + n;
    Bytes window(static_cast<size_t>(end + detail::kWindowBack), 0);
    std::copy(c.in.begin(), c.in.end(), window.begin() + first);
    std::vector<detail::PackedMatch> expected(c.in.size());
    for (int32_t w = first; w < end; ++w) {
      int32_t best = 0, distance = 0;
      for (int32_t d = 1; d <= kMaxDistance; ++d) {
        int32_t length = 0;
        while (length < kMaxMatch &&
               window[static_cast<size_t>(w - d + length)] == window[static_cast<size_t>(w + length)])
          ++length;
        if (length > best) {
          best = length;
          distance = d;
          if (best == kMaxMatch) break;  // none farther can be longer
        }
      }
      expected[static_cast<size_t>(w - first)] = best >= kMinMatch ? detail::PackMatch(best, distance) : 0;
    }
    const auto check = [&](int32_t from, int32_t to, detail::LongestMatchFinder& finder) {
      std::vector<detail::PackedMatch> found(static_cast<size_t>(to - from));
      finder.Find(window.data(), from, to, end, found.data());
      for (int32_t w = from; w < to; ++w)
        ASSERT_EQ(found[static_cast<size_t>(w - from)], expected[static_cast<size_t>(w - first)])
            << c.what << " at " << w - first << " (length and distance packed)";
    };
    auto finder = std::make_unique<detail::LongestMatchFinder>();
    std::mt19937 rng(seed++);
    for (int32_t from = first; from < end;) {
      const int32_t to = std::min(end, from + 1 + static_cast<int32_t>(rng() % 3000));
      switch (rng() % 3) {
        case 0:
          finder = std::make_unique<detail::LongestMatchFinder>();
          break;
        case 1: {
          const int32_t elsewhere = first + static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
          check(elsewhere, std::min(end, elsewhere + 100), *finder);
          break;
        }
        default:
          break;
      }
      check(from, to, *finder);
      from = to;
    }
  }
}

// ---- the same bytes however it is made ---------------------------------------------

ptrdiff_t ReadBytes(void* context, void* buffer, size_t size) {
  auto& [data, at] = *static_cast<std::pair<const Bytes*, size_t>*>(context);
  const size_t n = std::min({size, data->size() - at, size_t{777}});
  if (n != 0) std::memcpy(buffer, data->data() + at, n);
  at += n;
  return static_cast<ptrdiff_t>(n);
}
int WriteBytes(void* context, const void* data, size_t size) {
  Take(context, static_cast<const uint8_t*>(data), size);
  return 0;
}

// Threads, and the progress calls into `calls`.
tovra_options OptionsFor(int threads, Calls& calls) {
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  options.progress = Record;
  options.progress_context = &calls;
  return options;
}

// The buffer call's stream and progress from the streaming call, at a
// thread count, with the size told or not.
Encoded Streamed(const Bytes& in, int threads, bool sizeTold = true) {
  Encoded e;
  const tovra_options options = OptionsFor(threads, e.calls);
  std::pair<const Bytes*, size_t> source{&in, 0};
  Bytes payload;
  unsigned char header[4];
  size_t size = 0;
  EXPECT_EQ(tovra_compress_stream(ReadBytes, &source, sizeTold ? in.size() : TOVRA_SIZE_UNKNOWN, WriteBytes,
                                  &payload, kOptimal, &options, header, &size),
            TOVRA_OK);
  e.stream = Cat({Bytes(header, header + 4), payload});
  EXPECT_EQ(size, e.stream.size());
  if (!sizeTold) AsIfKnown(e.calls, in.size());
  return e;
}

Encoded Buffered(const Bytes& in, int threads) {
  Encoded e;
  const tovra_options options = OptionsFor(threads, e.calls);
  e.stream = CStream(in, kOptimal, &options);
  return e;
}

// At 1, 2, 7 and 16 threads, in jobs of the default size and in jobs so
// small that they start everywhere, read in place or where asked, and
// through the buffer and the streaming calls: one stream, one series of
// progress calls.
TEST(OptimalLevel, SameBytesAtEveryThreadCountInAnyJobsStreamedOrNot) {
#if defined(TOVRA_SANITIZED)
  const size_t part = 12000;
#else
  const size_t part = 40000;
#endif
  const std::vector<Small> inputs = {{"mixed", Mixed(part, 50)},
                                     {"text", Generate(Shape::Text, 5 * part, 51)},
                                     {"tiny", Generate(Shape::Text, 100, 52)},
                                     {"empty", {}}};
  for (const Small& c : inputs) {
    const Encoded one = Buffered(c.in, 1);
    ExpectDecodesTo(one.stream, c.in, c.what);
    for (int threads : {1, 2, 7, 16}) {
      const std::string at = c.what + ", " + std::to_string(threads) + " threads";
      ExpectSame(one, Buffered(c.in, threads), at + ", buffer");
      ExpectSame(one, Streamed(c.in, threads), at + ", streamed");
      ExpectSame(one, Streamed(c.in, threads, false), at + ", streamed, size not told");
      for (int32_t chunk : {0, 4097, 301})
        ExpectSame(one,
                   Core(c.in, threads, chunk,
                        threads == 7  ? Read::Open
                        : threads % 2 ? Read::At
                                      : Read::InPlace),
                   at + ", jobs of " + std::to_string(chunk));
    }
  }
  // And through the C++ header.
  const Bytes in = Generate(Shape::Text, 3000, 53);
  const auto back = tovra::decompress(tovra::compress(std::as_bytes(std::span(in)), kOptimal));
  ASSERT_EQ(back.size(), in.size());
  EXPECT_EQ(std::memcmp(back.data(), in.data(), in.size()), 0);
}

// Progress as at the other levels: at each token that starts at a multiple
// of 1024 (and at no other position), growing, never past the total, and
// last (total, total).
TEST(OptimalLevel, ProgressAtTheTokensThatStartAtMultiplesOf1024) {
  const std::vector<Small> inputs = {{"empty", {}},
                                     {"one byte", Ascii("a")},
                                     {"1025 bytes", Random(1025, 1)},
                                     {"3000 zeros", Repeat(0, 3000)},
                                     {"text", Generate(Shape::Text, 100000, 2)},
                                     {"mixed", Mixed(5000, 3)}};
  for (const Small& c : inputs) {
    const Encoded e = Buffered(c.in, 1);
    const auto n = static_cast<int32_t>(c.in.size());
    Calls expected;
    for (const Token& t : TokensOf(e.stream))
      if (t.position % kProgressStep == 0) expected.emplace_back(static_cast<int32_t>(t.position), n);
    expected.emplace_back(n, n);
    EXPECT_EQ(e.calls, expected) << c.what;
  }
}

// ---- past what the path holds undecided -------------------------------------------

// Runs of one byte with a bit flipped here and there leave the path
// undecided for thousands of positions. Holding a few hundred undecided
// at first, the ring must grow again and again: the stream is still the
// smallest one, the same as by default, and the same however it is made.
TEST(OptimalLevel, PastWhatThePathHoldsUndecidedTheRingGrowsAndTheStreamStaysTheSmallest) {
  std::mt19937 rng(48);
  Bytes flipped(60000, 0x61);
  for (uint8_t& b : flipped)
    if (rng() % 31 == 0) b ^= 1;
  const std::vector<Small> inputs = {{"flipped run", flipped}, {"mixed", Mixed(3000, 5)}};
  for (const Small& c : inputs) {
    const Encoded exact = Core(c.in, 1, 0, Read::InPlace);
    EXPECT_EQ(exact.growths, 0) << c.what << ": the default holds it";
    ExpectSame(Buffered(c.in, 1), exact, c.what + ", by default");
    for (int32_t undecided : {64, 1000}) {
      const std::string what = c.what + ", undecided " + std::to_string(undecided);
      const Encoded grown = Core(c.in, 1, 0, Read::InPlace, undecided);
      if (c.what == "flipped run") {
        EXPECT_GT(grown.growths, 0) << what;
      }
      ExpectSame(exact, grown, what);
      for (int32_t chunk : {333, 1000, 2500})
        for (int threads : {3, 5})
          ExpectSame(exact, Core(c.in, threads, chunk, threads == 5 ? Read::Open : Read::At, undecided),
                     what + ", " + std::to_string(threads) + " threads, jobs of " + std::to_string(chunk));
    }
  }
}

// Text made as it is read, its stream only counted: a source and a sink
// that hold nothing.
struct MadeText {
  uint64_t left;
  uint32_t state = 46;
  const char* word = "";
};
ptrdiff_t ReadMadeText(void* context, void* buffer, size_t size) {
  auto& t = *static_cast<MadeText*>(context);
  static const char* const words[] = {"the ",     "path ", "of ",      "least ",
                                      "weight\n", "runs ", "through ", "it, "};
  auto* out = static_cast<char*>(buffer);
  size_t n = 0;
  for (; n < size && t.left > 0; ++n, --t.left) {
    if (*t.word == '\0') {
      t.state = t.state * 1103515245u + 12345u;
      t.word = words[(t.state >> 16) % 8];
    }
    out[n] = *t.word++;
  }
  return static_cast<ptrdiff_t>(n);
}
int Count(void* context, const void*, size_t size) {
  *static_cast<uint64_t*>(context) += size;
  return 0;
}

// Ends the process with 0 when 32 MiB are streamed at this level under an
// address-space limit of what the process holds and 24 MiB more.
void StreamOptimalUnderAnAddressLimit() {
  constexpr uint64_t n = uint64_t{32} << 20;
  LimitAddressSpaceToHeldAnd((24u << 20));
  MadeText text{n};
  uint64_t written = 0;
  unsigned char header[4];
  size_t size = 0;
  const tovra_status s =
      tovra_compress_stream(ReadMadeText, &text, n, Count, &written, kOptimal, nullptr, header, &size);
  std::_Exit(s == TOVRA_OK && size == written + 4 ? 0 : 10 + static_cast<int>(s));
}

// Streaming holds the window, the finder's chains, the path's ring and a
// block of output, however long the input.
TEST(OptimalLevel, StreamingMemoryIsBoundedNotByTheInput) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  EXPECT_EXIT(StreamOptimalUnderAnAddressLimit(), ::testing::ExitedWithCode(0), "");
}

// The buffer call at this level: a destination too small is never written
// past; one of the stream's size takes it.
TEST(OptimalLevel, DestinationOfEverySize) {
  const Bytes in = Generate(Shape::Text, 5000, 49);
  const Bytes stream = CStream(in, kOptimal);
  for (size_t capacity : {size_t{0}, size_t{4}, stream.size() / 2, stream.size() - 1, stream.size()}) {
    Bytes out(capacity + 16, 0xA5);
    size_t size = 0;
    const tovra_status s = tovra_compress(in.data(), in.size(), out.data(), capacity, &size, kOptimal);
    EXPECT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(capacity), out.end()), Bytes(16, 0xA5)) << capacity;
    if (capacity < stream.size()) {
      EXPECT_EQ(s, TOVRA_ERROR_DST_TOO_SMALL) << capacity;
    } else {
      ASSERT_EQ(s, TOVRA_OK);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(size)), stream);
    }
  }
}

}  // namespace
}  // namespace tovra::test
