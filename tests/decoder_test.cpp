// Decoding known streams, its failures and its progress calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "generators.h"
#include "lib/core.h"
#include "lib/tovra.h"
#include "platform/errors.h"
#include "simple_decoder.h"
#include "test_util.h"

namespace tovra::test {
namespace {

struct DecodeCase {
  const char* what;
  const char* stream;
  Bytes expected;
};

class DecoderRows : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderRows, DecodesTheKnownStream) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(ToHex(DecompressBytes(Hex(c.stream))), ToHex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Codec, DecoderRows,
    ::testing::Values(
        DecodeCase{"empty", "", {}}, DecodeCase{"one byte", "07", {}}, DecodeCase{"two bytes", "07 08", {}},
        DecodeCase{"three bytes", "07 08 09", {}}, DecodeCase{"header only, 0", "00 00 00 00", {}},
        DecodeCase{"literal", "02 00 00 00 · 01 · 41", Hex("41")},
        DecodeCase{"repeating reference", "05 00 00 00 · 03 · 41 · 42 · EE F3", Ascii("ABABABAB")},
        // The header holds the payload's size; a smaller one is read past,
        // and one that holds the data's size (as some encoders write it) is
        // taken as whole.
        DecodeCase{"header smaller than the payload", "01 00 00 00 · 03 · 41 · 42 · EE F3",
                   Ascii("ABABABAB")},
        DecodeCase{"header of 0 on a payload", "00 00 00 00 · 01 · 41", Hex("41")},
        DecodeCase{"header holds the data's size", "08 00 00 00 · 03 · 41 · 42 · EE F3", Ascii("ABABABAB")},
        DecodeCase{"from the zeros before the data", "04 00 00 00 · 02 · EC F0 · 41", Hex("00 00 00 41")},
        DecodeCase{"zeros then the data", "07 00 00 00 · 17 · 41 · 42 · 43 · ED F1 · 44",
                   Hex("41 42 43 00 41 42 43 44")},
        DecodeCase{"nine literals", "0B 00 00 00 · FF · 41 42 43 44 45 46 47 48 · 01 · 49",
                   Ascii("ABCDEFGHI")},
        DecodeCase{"distance 4095 at the start", "02 00 00 00 · 00 · EF F5", Repeat(0, 8)},
        DecodeCase{"distance 1", "04 00 00 00 · 01 · 41 · EE F2", Repeat(0x41, 6)},
        DecodeCase{"bytes after the last token", "02 00 00 00 · 01 · 41 · 42 43",
                   Cat({Hex("41"), Repeat(0, 6)})},
        // Distance 0 is read as 4096: here all of it lies before the data.
        DecodeCase{"distance 0", "04 00 00 00 · 01 · 41 · EF F0", Hex("41 00 00 00")}),
    CaseName<DecodeCase>);

TEST(Decoder, DistanceZeroReachesBack4096Bytes) {
  // 4096 literals 0..255 repeated, then a reference whose ring position makes
  // the distance 0: it copies the bytes 4096 back, the start of the data.
  Bytes data;
  for (int i = 0; i < 4096; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  Bytes stream = Hex("00 00 00 00");
  for (int g = 0; g < 512; ++g) {
    stream.push_back(0xFF);
    stream.insert(stream.end(), data.begin() + g * 8, data.begin() + g * 8 + 8);
  }
  // At W = 4096: R = (4096 - 18) mod 4096 = 0xFEE gives distance 0.
  const Bytes tail = Hex("00 EE F2");
  stream.insert(stream.end(), tail.begin(), tail.end());
  const Bytes out = DecompressBytes(stream);
  ASSERT_EQ(out.size(), 4096u + 5);
  EXPECT_EQ(Bytes(out.begin() + 4096, out.end()), Bytes(data.begin(), data.begin() + 5));
}

TEST(Decoder, LongRunsOfReferencesDecodeInFull) {
  const Bytes data = Repeat(0x41, 10000);
  for (const NamedStrategy& level : kStrategies) {
    const Bytes stream = CompressBytes(data, level.strategy);
    EXPECT_EQ(DecompressBytes(stream), data) << level.name;
  }
  EXPECT_LT(CompressBytes(data, FindMatch16).size(), 10000u / 8);
}

struct Truncated {
  const char* what;
  const char* stream;
};

class DecoderFailures : public ::testing::TestWithParam<Truncated> {};

TEST_P(DecoderFailures, TruncatedStreamIsAReadError) {
  const Bytes in = Hex(GetParam().stream);
  try {
    DecompressBytes(in);
    FAIL() << "no failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EReadError");
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codec, DecoderFailures,
    ::testing::Values(Truncated{"lone flag byte", "00 00 00 00 · 00"},
                      Truncated{"literal flag, no literal", "01 00 00 00 · 01"},
                      Truncated{"reference without its second byte", "03 00 00 00 · 00 · EE"},
                      Truncated{"after a full group",
                                "0A 00 00 00 · FF · "
                                "41 42 43 44 45 46 47 48 · 00"},
                      Truncated{"inside a later reference", "05 00 00 00 · 03 · 41 · 42 · EE"},
                      // Cut short: the payload is shorter than the
                      // header says, and the data is not that long.
                      Truncated{"header only, not 0", "FF FF FF 7F"},
                      Truncated{"header only, 1", "01 00 00 00"},
                      Truncated{"cut after a whole token", "05 00 00 00 · 03 · 41 · 42"},
                      Truncated{"header past the payload and the data", "99 99 00 00 · 03 · 41 · 42 · EE F3"},
                      Truncated{"one byte short of the header", "06 00 00 00 · 03 · 41 · 42 · EE F3"}));

// A stream cut anywhere past its header is cut short (the payload is
// shorter than the header says): a read error, never a part of the data.
TEST(Decoder, EveryCutOfAStreamPastItsHeaderIsAReadError) {
  const Bytes data = Generate(Shape::Text, 3000, 11);
  const Bytes stream = CompressBytes(data, FindMatch16);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
    const bool whole = cut < 4 || cut == stream.size();
    try {
      const Bytes out = DecompressBytes(part);
      EXPECT_TRUE(whole) << cut;
      EXPECT_EQ(out, cut < 4 ? Bytes{} : data) << cut;
    } catch (const EReadError&) {
      EXPECT_FALSE(whole) << cut;
    }
  }
}

TEST(Decoder, FileThatIsMissingCannotBeOpened) {
  try {
    DecompressFile("/nonexistent/NO-SUCH-FILE", CodecOptions{});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFOpenError");
    EXPECT_EQ(e.Message(), "Cannot open file /nonexistent/NO-SUCH-FILE");
  }
  try {
    CompressFile("/nonexistent/NO-SUCH-FILE", CodecOptions{});
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file /nonexistent/NO-SUCH-FILE");
  }
}

// ---- progress --------------------------------------------------------------

Calls DecodeProgress(const Bytes& stream) {
  Calls calls;
  CodecOptions o;
  o.progress = {Record, &calls};
  Decompress(stream.data(), static_cast<int32_t>(stream.size()), o);
  return calls;
}

TEST(DecoderProgress, CallsWhereATokenStepStartsOnAMultipleOf1024) {
  EXPECT_EQ(DecodeProgress({}), (Calls{{0, 0}}));
  EXPECT_EQ(DecodeProgress(Hex("01 02")), (Calls{{2, 2}}));
  const Bytes small = CompressBytes(Generate(Shape::Random, 900, 2), FindMatchNone);
  EXPECT_EQ(DecodeProgress(small), (Calls{{int32_t(small.size()), int32_t(small.size())}}));

  // A header, then nine-byte groups of literals from offset 4, cut to n
  // bytes (the last group partial).
  const auto literalGroups = [](size_t n) {
    Bytes s = Hex("00 00 00 00");
    while (s.size() < n) s.push_back(0xFF), s.insert(s.end(), 8, 0x41);
    s.resize(n);
    return s;
  };

  // 1025 bytes whose step starts at 1024: a literal at offset 1024.
  Bytes s1025 = literalGroups(1024);
  // Offsets 4..1020 were nine-byte groups of literals with a partial last one;
  // make the last group's flag all literals and append one more literal.
  s1025.push_back(0x41);
  EXPECT_EQ(DecodeProgress(s1025), (Calls{{1024, 1025}, {1025, 1025}}));

  // 3000 bytes of literal groups from offset 4: 1024 starts a step, 2048 is
  // the token right after a flag byte and gets none.
  const Bytes s3000 = literalGroups(3000);
  ASSERT_EQ((2048 - 4) % 9, 1);  // 2048 is the first token of a group
  EXPECT_EQ(DecodeProgress(s3000), (Calls{{1024, 3000}, {3000, 3000}}));

  // The same groups up to 7200 bytes: the step at 7168 is a group's flag
  // byte, and the whole group after it is there (a group that holds no
  // step is decoded in one go).
  const Bytes s7200 = literalGroups(7200);
  ASSERT_EQ((7168 - 4) % 9, 0);
  EXPECT_EQ(
      DecodeProgress(s7200),
      (Calls{
          {1024, 7200}, {3072, 7200}, {4096, 7200}, {5120, 7200}, {6144, 7200}, {7168, 7200}, {7200, 7200}}));
}

}  // namespace
}  // namespace tovra::test

namespace tovra::test {
namespace {

// Streams made token by token: one byte is a literal, two a reference.
using Tokens = std::vector<Bytes>;

Bytes ReferenceAt(size_t written, int32_t distance, int32_t length) {
  const uint32_t ring = static_cast<uint32_t>(written - static_cast<size_t>(distance) - 18) & 0xFFF;
  return {static_cast<uint8_t>(ring & 0xFF), static_cast<uint8_t>((ring >> 8) << 4 | (length - 3))};
}

Bytes StreamOf(const Tokens& tokens) {
  Bytes s = Repeat(0, 4);
  for (size_t t = 0; t < tokens.size(); t += 8) {
    uint8_t flags = 0;
    for (size_t k = t; k < std::min(t + 8, tokens.size()); ++k)
      if (tokens[k].size() == 1) flags |= static_cast<uint8_t>(1u << (k - t));
    s.push_back(flags);
    for (size_t k = t; k < std::min(t + 8, tokens.size()); ++k)
      s.insert(s.end(), tokens[k].begin(), tokens[k].end());
  }
  return s;
}

TEST(Decoder, ShortDistancesRepeatWhatIsBeforeThem) {
  // A reference nearer than 8 bytes repeats a unit shorter than a word, at
  // every length, after data of several lengths (the first 8 bytes of the
  // data take another path), then two more references so that the copies
  // also start inside runs.
  for (size_t before : {1u, 5u, 8u, 9u, 15u, 30u})
    for (int32_t distance = 1; distance <= 9; ++distance)
      for (int32_t length = 3; length <= 18; ++length) {
        Tokens tokens;
        size_t written = 0;
        for (size_t k = 0; k < before; ++k, ++written) tokens.push_back({static_cast<uint8_t>(0x41 + k)});
        for (int32_t r = 0; r < 3; ++r, written += static_cast<size_t>(length))
          tokens.push_back(ReferenceAt(written, distance, length));
        const Bytes s = StreamOf(tokens);
        Bytes expected;
        ASSERT_TRUE(SimpleDecode(s.data(), s.size(), expected));
        ASSERT_EQ(expected.size(), written);
        ASSERT_EQ(DecompressBytes(s), expected) << before << " " << distance << " " << length;
      }
}

TEST(Decoder, RunsOfReferencesAtOneDistance) {
  // References in a row at one distance below 32 are copied from further
  // back once the run is long enough. Runs at every such distance (and 32
  // and 4096), of lengths 3 to 18 at random, starting right at the data's
  // start (reaching into the zero bytes in front) or after other data, and
  // now and then broken: by a literal, or by a reference at another
  // distance (in the same group of eight or at a group's start), after
  // which a run at the old distance starts anew. Decoded with and without
  // progress calls (with them, a group that spans a step is decoded token
  // by token), against the byte-at-a-time decoder.
  std::mt19937 rng(11);
  for (int32_t distance : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 18, 19, 25, 31, 32, 4096})
    for (size_t before : {0u, 3u, 40u, 300u}) {
      Tokens tokens;
      size_t written = 0;
      for (size_t k = 0; k < before; ++k, ++written) tokens.push_back({static_cast<uint8_t>(rng())});
      for (int r = 0; r < 600; ++r) {
        const uint32_t pick = rng() % 64;
        if (pick == 0) {
          tokens.push_back({static_cast<uint8_t>(rng())});
          ++written;
          continue;
        }
        const int32_t d = pick == 1 ? 1 + static_cast<int32_t>(rng() % 40) : distance;
        const int32_t length = pick < 8 ? 18 : 3 + static_cast<int32_t>(rng() % 16);
        tokens.push_back(ReferenceAt(written, d, length));
        written += static_cast<size_t>(length);
      }
      const Bytes s = StreamOf(tokens);
      Bytes expected;
      ASSERT_TRUE(SimpleDecode(s.data(), s.size(), expected));
      ASSERT_EQ(expected.size(), written);
      EXPECT_EQ(DecompressBytes(s), expected) << "distance " << distance << " after " << before;
      Calls calls;
      CodecOptions o;
      o.progress = {Record, &calls};
      const auto out = Decompress(s.data(), static_cast<int32_t>(s.size()), o);
      EXPECT_EQ(StreamBytes(*out), expected) << "with progress: distance " << distance << " after " << before;
    }
}

// Where progress is reported: each token step that starts at a multiple of
// 1024 (a group's first step at its flag byte, the others at their token),
// then (size, size).
Calls SimpleProgress(const Bytes& s) {
  Calls calls;
  const auto total = static_cast<int32_t>(s.size());
  size_t i = 4;
  while (i < s.size()) {
    const unsigned flags = s[i];
    for (int k = 0; k < 8 && i < s.size(); ++k) {
      if (i % 1024 == 0) calls.emplace_back(static_cast<int32_t>(i), total);
      if (k == 0) ++i;
      i += flags >> k & 1u ? 1 : 2;
    }
  }
  calls.emplace_back(total, total);
  return calls;
}

struct Sink {
  Bytes bytes;
};
ptrdiff_t ReadAll(void* context, void* buffer, size_t size) {
  auto* s = static_cast<std::pair<const Bytes*, size_t>*>(context);
  const size_t n = std::min(size, s->first->size() - s->second);
  std::copy_n(s->first->data() + s->second, n, static_cast<uint8_t*>(buffer));
  s->second += n;
  return static_cast<ptrdiff_t>(n);
}
int WriteAll(void* context, const void* data, size_t size) {
  auto* s = static_cast<Sink*>(context);
  s->bytes.insert(s->bytes.end(), static_cast<const uint8_t*>(data),
                  static_cast<const uint8_t*>(data) + size);
  return 0;
}

TEST(Decoder, WholeGroupsPastTheFirstWindowAgreeWithAByteAtATimeDecoder) {
  // Past the first 4096 bytes whole groups are decoded eight tokens at a
  // time. Streams of every group shape there: literals and references at
  // distances that repeat themselves (below the length), near ones, far
  // ones and 0 (a whole ring back), lengths 17 and 18 often, ending in
  // every kind of group. Each is decoded into exactly its size (nothing
  // past it written), with progress calls, and through the streaming
  // decoder with buffers small enough that groups meet their edges.
  std::mt19937 rng(53);
  for (int round = 0; round < 24; ++round) {
    Tokens tokens;
    size_t written = 0;
    const size_t tokenCount = 3000 + rng() % 9000;
    for (size_t t = 0; t < tokenCount; ++t) {
      const uint32_t pick = rng() % 16;
      if (pick < 5 || written == 0) {
        tokens.push_back({static_cast<uint8_t>(rng())});
        ++written;
        continue;
      }
      const int32_t length =
          pick < 8 ? 17 + static_cast<int32_t>(rng() % 2) : 3 + static_cast<int32_t>(rng() % 16);
      int32_t distance = 0;
      switch (rng() % 4) {
        case 0:
          distance = 1 + static_cast<int32_t>(rng() % 20);
          break;
        case 1:
          distance = 1 + static_cast<int32_t>(rng() % 300);
          break;
        case 2:
          distance = 4000 + static_cast<int32_t>(rng() % 97);
          break;  // 4096: distance 0
        default:
          distance = 1 + static_cast<int32_t>(rng() % 4096);
          break;
      }
      tokens.push_back(ReferenceAt(written, distance, length));
      written += static_cast<size_t>(length);
    }
    const Bytes s = StreamOf(tokens);
    Bytes expected;
    ASSERT_TRUE(SimpleDecode(s.data(), s.size(), expected));
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(s.size()) + " bytes");

    Bytes room(expected.size() + 40, 0xA5);
    size_t size = 0;
    ASSERT_EQ(tovra_decompress(s.data(), s.size(), room.data(), expected.size(), &size), TOVRA_OK);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<ptrdiff_t>(size)), expected);
    EXPECT_EQ(Bytes(room.begin() + static_cast<ptrdiff_t>(expected.size()), room.end()), Bytes(40, 0xA5));

    Calls calls;
    CodecOptions o;
    o.progress = {Record, &calls};
    EXPECT_EQ(StreamBytes(*Decompress(s.data(), static_cast<int32_t>(s.size()), o)), expected);
    EXPECT_EQ(calls, SimpleProgress(s));

    for (int64_t buffers : {int64_t{1}, int64_t{5000}, int64_t{1} << 20}) {
      core::StreamDecodeOptions options;
      options.inputBuffer = buffers;
      options.outputBuffer = buffers + 3 * static_cast<int64_t>(rng() % 1000);
      Calls streamCalls;
      if (buffers == 5000) options.progress = {Record, &streamCalls};
      std::pair<const Bytes*, size_t> source{&s, 0};
      Sink sink;
      int64_t decoded = 0;
      ASSERT_EQ(core::DecodeStream(ReadAll, &source, static_cast<int64_t>(s.size()), WriteAll, &sink, options,
                                   &decoded),
                TOVRA_OK)
          << "buffers of " << buffers;
      EXPECT_EQ(sink.bytes, expected) << "buffers of " << buffers;
      if (buffers == 5000) {
        EXPECT_EQ(streamCalls, SimpleProgress(s));
      }
    }
  }
}

TEST(Decoder, TheSizeOfLongStreamsIsTheirData) {
  // A long payload's size is summed by walkers that start at guessed
  // offsets; where one never falls onto the stream's groups (eight
  // literals of 0xFF, one group every 9 bytes, make every offset look like
  // a group's start), its part is walked again. Sizes that put the guesses
  // at each phase of those groups, streams of other data, and each one cut
  // inside, where the cut ends inside a token or falls between tokens.
  std::vector<Bytes> streams;
  for (size_t size : {size_t{70000}, size_t{70001}, size_t{70003}, size_t{70008}, size_t{131075}})
    streams.push_back(CompressBytes(Bytes(size, 0xFF), FindMatchNone));
  streams.push_back(CompressBytes(Generate(Shape::Text, 300000, 7), FindMatch16));
  streams.push_back(CompressBytes(Generate(Shape::Binary, 200000, 8), FindMatch16));
  streams.push_back(CompressBytes(Generate(Shape::Random, 100000, 9), FindMatch8));
  std::mt19937 rng(3);
  for (const Bytes& whole : streams) {
    for (int cut = 0; cut < 6; ++cut) {
      const Bytes s(whole.begin(), whole.end() - (cut == 0 ? 0 : static_cast<ptrdiff_t>(rng() % 5000)));
      Bytes expected;
      const bool complete = SimpleDecodeWhole(s.data(), s.size(), expected);
      size_t size = 0;
      const tovra_status status = tovra_decompressed_size(s.data(), s.size(), &size);
      SCOPED_TRACE(std::to_string(whole.size()) + " bytes cut to " + std::to_string(s.size()));
      ASSERT_EQ(status, complete ? TOVRA_OK : TOVRA_ERROR_TRUNCATED);
      if (complete) {
        EXPECT_EQ(size, expected.size());
      }
      tovra_options options;
      tovra_options_init(&options);
      options.ignore_header = 1;  // cuts between tokens decode
      Bytes tokens;
      const bool wholeTokens = SimpleDecode(s.data(), s.size(), tokens);
      Bytes room(tokens.size());
      EXPECT_EQ(tovra_decompress_with(s.data(), s.size(), room.data(), room.size(), &size, &options),
                wholeTokens ? TOVRA_OK : TOVRA_ERROR_TRUNCATED);
      if (wholeTokens) {
        EXPECT_EQ(room, tokens);
      }
    }
  }
}

TEST(Decoder, AgreesWithAByteAtATimeDecoderOnArbitraryStreams) {
  // Includes streams whose last whole group ends a few bytes before the end
  // (a copy of literals there once read past the input).
  std::vector<Bytes> streams = {Hex("1c00 0001 0000 0af6 ff0a 6e6e 6e6e 0000 0000 0000 0a")};
  std::mt19937 rng(5);
  for (int n = 0; n < 400; ++n) {
    Bytes s(static_cast<size_t>(rng() % 80));
    for (uint8_t& b : s) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    streams.push_back(s);
  }
  for (const Bytes& s : streams) {
    Bytes expected;
    const bool complete = SimpleDecodeWhole(s.data(), s.size(), expected);
    try {
      const Bytes out = DecompressBytes(s);
      EXPECT_TRUE(complete) << ToHex(s);
      EXPECT_EQ(out, expected) << ToHex(s);
    } catch (const EReadError&) {
      EXPECT_FALSE(complete) << ToHex(s);
    }
  }
}

}  // namespace
}  // namespace tovra::test
