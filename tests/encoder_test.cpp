// Known streams: what the encoder writes for small inputs at each level,
// and the progress calls it makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/errors.h"
#include "test_util.h"

namespace tovra::test {
namespace {

struct EncodeCase {
  const char* what;
  Bytes input;
  MatchFinder strategy;
  const char* expected;
};

class EncoderRows : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderRows, WritesTheKnownStream) {
  const EncodeCase& c = GetParam();
  for (bool fast : {false, true}) {
    const Bytes out = CompressBytes(c.input, c.strategy, fast);
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.expected))) << (fast ? "indexed finder" : "reference scan");
    EXPECT_EQ(DecompressBytes(out), c.input);
  }
}

const Bytes kAbc = Ascii("abc");

INSTANTIATE_TEST_SUITE_P(
    Codec, EncoderRows,
    ::testing::Values(
        EncodeCase{"empty", {}, FindMatch16, "00 00 00 00"},
        EncodeCase{"abc", kAbc, FindMatch16, "04 00 00 00 · 07 · 61 · 62 · 63"},
        EncodeCase{"24 a", Repeat(0x61, 24), FindMatch16, "07 00 00 00 · 03 · 61 · 61 · EE FF · 00 01"},
        EncodeCase{"24 a level 1", Repeat(0x61, 24), FindMatch8,
                   "0A 00 00 00 · 23 · 61 · 61 · EE F0 · EE F3 · EE F9 · 61"},
        EncodeCase{"24 a level 0", Repeat(0x61, 24), FindMatchNone,
                   "1B 00 00 00 · FF 6161616161616161 · FF 6161616161616161 · FF 6161616161616161"},
        EncodeCase{"abc x4", Ascii("abcabcabcabc"), FindMatch16, "06 00 00 00 · 07 · 61 · 62 · 63 · EE F6"},
        EncodeCase{"ab then zeros", Hex("61 62 00 00 00 00 00"), FindMatch16,
                   "05 00 00 00 · 03 · 61 · 62 · DC F2"},
        EncodeCase{"1..8 then 0", Hex("01 02 03 04 05 06 07 08 00"), FindMatch16,
                   "0B 00 00 00 · FF · 01 02 03 04 05 06 07 08 · 01 · 00"},
        EncodeCase{"lone zero", Hex("00"), FindMatch16, "02 00 00 00 · 01 · 00"},
        EncodeCase{"30 zeros", Repeat(0, 30), FindMatch16, "05 00 00 00 · 00 · EC FF · FE F9"},
        EncodeCase{"eight literals", Ascii("ABCDEFGH"), FindMatch16,
                   "09 00 00 00 · FF · 41 42 43 44 45 46 47 48"},
        EncodeCase{"nine literals", Ascii("ABCDEFGHI"), FindMatch16,
                   "0B 00 00 00 · FF · 41 42 43 44 45 46 47 48 · 01 · 49"},
        EncodeCase{"b then 20 a", Cat({Hex("62"), Repeat(0x61, 20)}), FindMatch16,
                   "06 00 00 00 · 07 · 62 · 61 · 61 · EF FF"},
        // A repeat of exactly three bytes: a reference at levels 1 and 2, literals at 3.
        EncodeCase{"xyz repeat level 3", Ascii("xyzQxyz"), FindMatch32,
                   "08 00 00 00 · 7F · 78 79 7A 51 78 79 7A"},
        EncodeCase{"xyz repeat level 2", Ascii("xyzQxyz"), FindMatch16,
                   "07 00 00 00 · 0F · 78 79 7A 51 · EE F0"},
        EncodeCase{"xyz repeat level 1", Ascii("xyzQxyz"), FindMatch8,
                   "07 00 00 00 · 0F · 78 79 7A 51 · EE F0"}),
    CaseName<EncodeCase>);

TEST(Encoder, SizeIsGroupsPlusLiteralsPlusTwiceReferences) {
  for (const NamedStrategy& level : kStrategies) {
    const Bytes in = Generate(Shape::Text, 5000, 7);
    const Bytes out = CompressBytes(in, level.strategy);
    // Walk the payload and count.
    size_t i = 4, groups = 0, literals = 0, refs = 0, produced = 0;
    while (i < out.size()) {
      unsigned flags = out[i++];
      ++groups;
      for (int b = 0; b < 8 && i < out.size(); ++b) {
        if (flags >> b & 1) {
          ++literals;
          ++i;
          ++produced;
        } else {
          ++refs;
          produced += (out[i + 1] & 15) + 3;
          i += 2;
        }
      }
    }
    EXPECT_EQ(out.size(), 4 + groups + literals + 2 * refs) << level.name;
    EXPECT_EQ(produced, in.size()) << level.name;
    const uint32_t header = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
    EXPECT_EQ(header, out.size() - 4) << level.name;
  }
}

TEST(Encoder, LevelZeroIsTheWorstCaseSizeExactly) {
  for (size_t n : {1u, 7u, 8u, 9u, 1000u}) {
    const Bytes out = CompressBytes(Generate(Shape::Text, n, 1), FindMatchNone);
    EXPECT_EQ(out.size(), 4 + n + (n + 7) / 8);
  }
}

TEST(Encoder, ReadsTheWholeStreamWhateverItsPosition) {
  TMemoryStream in;
  in.WriteBuffer("abcabcabcabc", 12);
  in.SetPosition(5);
  CodecOptions o;
  auto out = Compress(in, o);
  EXPECT_EQ(in.Position(), 12);
  EXPECT_EQ(out->Position(), out->Size());
  EXPECT_EQ(ToHex(StreamBytes(*out)), ToHex(Hex("06 00 00 00 07 61 62 63 EE F6")));
}

// An input held in memory is read in place, but for the blocks at its
// two ends: the stream must be the one of the same input read from a file
// in turn, through the sliding buffer. The sizes put the end of the last
// block read in place just before, at and after the input's last byte,
// past the first fill of the buffer: for level 0 (blocks of 32 KiB from
// the first byte) and, on random bytes, where a token is a literal but
// rarely, for the searching levels (blocks that hold 128 bytes more).
// The input is allocated to its exact size, so that the address sanitizer
// sees a read past its end.
TEST(Encoder, AnInputReadInPlaceGivesTheStreamOfTheSameInputReadFromAFile) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tovra-in-place-" + std::to_string(::getpid()));
  for (size_t size : {327679u, 327680u, 327681u, 295039u, 295040u, 295041u}) {
    for (Shape shape : {Shape::Random, Shape::Text, Shape::Zeros}) {
      const Bytes generated = Generate(shape, size, static_cast<uint32_t>(size));
      const Bytes in(generated.begin(), generated.end());
      {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
      }
      for (const NamedStrategy& level : kStrategies) {
        CodecOptions o;
        o.strategy = level.strategy;
        const Bytes fromFile = StreamBytes(*CompressFile(file.string(), o));
        ASSERT_EQ(CompressBytes(in, level.strategy), fromFile)
            << level.name << " " << ShapeName(shape) << " " << size;
        TMemoryStream stream;
        stream.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
        stream.SetPosition(7);
        ASSERT_EQ(StreamBytes(*Compress(stream, o)), fromFile) << level.name << " stream " << size;
        EXPECT_EQ(stream.Position(), stream.Size());
      }
    }
  }
  std::filesystem::remove(file);
}

// ---- progress --------------------------------------------------------------

TEST(EncoderProgress, CallsAtTokensOnMultiplesOf1024AndOnceAtTheEnd) {
  for (bool fast : {false, true}) {
    EXPECT_EQ(EncodeProgress({}, FindMatch16, fast), (Calls{{0, 0}}));
    EXPECT_EQ(EncodeProgress(Generate(Shape::Random, 3000, 3), FindMatchNone, fast),
              (Calls{{0, 3000}, {1024, 3000}, {2048, 3000}, {3000, 3000}}));
    // Tokens start at 0, 1, 2, 20, 38 ...: 1024 and 2048 fall inside references.
    EXPECT_EQ(EncodeProgress(Repeat(0x61, 3000), FindMatch16, fast), (Calls{{0, 3000}, {3000, 3000}}));
  }
}

// The module-variable interface reads ActiveMatchFinder and ProgressHook.
Calls hookCalls;
void Hook(int32_t position, int32_t total) { hookCalls.emplace_back(position, total); }

int customCalls = 0;
void CountingStrategy(const uint8_t*, const uint8_t*, int32_t& length, int32_t& distance) {
  ++customCalls;
  length = 3;
  distance = 2;
}

void ThrowingStrategy(const uint8_t*, const uint8_t*, int32_t&, int32_t&) { throw 42; }

TEST(ModuleInterface, StartsWithLevelTwoAndNoHook) {
  EXPECT_EQ(ActiveMatchFinder, FindMatch16);
  EXPECT_EQ(ProgressHook, nullptr);
}

TEST(ModuleInterface, UsesTheActiveStrategyAndTheHook) {
  hookCalls.clear();
  ProgressHook = Hook;
  ActiveMatchFinder = FindMatchNone;
  TMemoryStream in;
  in.WriteBuffer("aaaaaaaaaa", 10);
  auto out = CompressStream(in);
  ProgressHook = nullptr;
  ActiveMatchFinder = FindMatch16;
  EXPECT_EQ(out->Size(), 4 + 10 + 2);
  EXPECT_EQ(hookCalls, (Calls{{0, 10}, {10, 10}}));
}

TEST(ModuleInterface, CustomStrategyIsCalledOncePerToken) {
  customCalls = 0;
  ActiveMatchFinder = CountingStrategy;
  TMemoryStream in;
  const Bytes data = Repeat(0, 20);  // tokens at 0, 3, ..., 18 (the last cut to 2: literal), 19
  in.WriteBuffer(data.data(), 20);
  auto out = CompressStream(in);
  ActiveMatchFinder = FindMatch16;
  EXPECT_EQ(customCalls, 8);
  EXPECT_EQ(DecompressBytes(StreamBytes(*out)), data);
}

TEST(ModuleInterface, FailingStrategyYieldsLiterals) {
  ActiveMatchFinder = ThrowingStrategy;
  TMemoryStream in;
  in.WriteBuffer("abcabcabc", 9);
  auto out = CompressStream(in);
  ActiveMatchFinder = FindMatch16;
  EXPECT_EQ(out->Size(), 4 + 9 + 2);
}

int failingHookCalls = 0;
void FailingHook(int32_t, int32_t) {
  ++failingHookCalls;
  throw EInOutError(101);  // a console that cannot be written
}

TEST(ModuleInterface, AFailingHookEndsTheCallWithItsFailure) {
  ProgressHook = FailingHook;
  const Bytes data = Generate(Shape::Text, 5000, 22);
  TMemoryStream in;
  in.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  failingHookCalls = 0;
  EXPECT_THROW(CompressStream(in), EInOutError);
  EXPECT_EQ(failingHookCalls, 1);
  const Bytes packed = CompressBytes(data, FindMatch16);
  TMemoryStream stream;
  stream.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
  failingHookCalls = 0;
  EXPECT_THROW(DecompressStream(stream), EInOutError);
  EXPECT_EQ(failingHookCalls, 1);
  ProgressHook = nullptr;
}

// A strategy that gives the same answer at every token, in the format's
// limits or outside them.
int32_t fixedLength = 0;
int32_t fixedDistance = 0;
void FixedStrategy(const uint8_t*, const uint8_t*, int32_t& length, int32_t& distance) {
  length = fixedLength;
  distance = fixedDistance;
}

TEST(Encoder, AnswersOutsideTheFormatsLimitsBecomeWhatAStreamCanHold) {
  // Over 20 zero bytes every reference into the zeros in front or the
  // data decodes right, so only the tokens' count tells the cases apart.
  struct Case {
    int32_t length, distance;
    int64_t streamSize;
  };
  const Case cases[] = {
      {5, 1, 4 + 1 + 4 * 2},         // distance 1 is the format's: 4 references
      {3, 4095, 4 + 1 + 6 * 2 + 2},  // so is 4095: 6 references, the last 2 bytes literals
      {5, 0, 4 + 3 + 20},            // no reference can reach 0, 4096 or less than 0 back
      {5, 4096, 4 + 3 + 20},        {5, -7, 4 + 3 + 20},
      {25, 2, 4 + 1 + 2 + 2},  // longer than 18: 18, then 2 literals
      {-4, 2, 4 + 3 + 20},
  };
  const Bytes data = Repeat(0, 20);
  for (const Case& c : cases) {
    fixedLength = c.length;
    fixedDistance = c.distance;
    const Bytes stream = CompressBytes(data, FixedStrategy);
    EXPECT_EQ(static_cast<int64_t>(stream.size()), c.streamSize) << c.length << " at " << c.distance;
    EXPECT_EQ(DecompressBytes(stream), data) << c.length << " at " << c.distance;
  }
}

// A strategy that answers "literal" and checks what it is shown: the 4095
// bytes before the lookahead and the 24 from it on, as the whole window
// lays them out (zero bytes before and after the input).
const Bytes* viewInput = nullptr;
int64_t viewPosition = 0;
int64_t viewFaults = 0;
void ViewCheckingStrategy(const uint8_t* window, const uint8_t* current, int32_t& length, int32_t&) {
  const auto expected = [](int64_t k) -> uint8_t {
    return k >= 0 && k < static_cast<int64_t>(viewInput->size()) ? (*viewInput)[static_cast<size_t>(k)] : 0;
  };
  if (current != window + 4095) ++viewFaults;
  for (int64_t back : {4095, 4000, 2048, 17, 1})
    if (current[-back] != expected(viewPosition - back)) ++viewFaults;
  for (int64_t ahead = 0; ahead < 24; ++ahead)
    if (current[ahead] != expected(viewPosition + ahead)) ++viewFaults;
  ++viewPosition;
  length = 0;
}

TEST(Encoder, AStrategyIsShownTheWindowAsLaidOut) {
  // Long enough that the encoder's buffer slides along it several times.
  const Bytes in = Generate(Shape::Random, 700000, 21);
  viewInput = &in;
  viewPosition = 0;
  viewFaults = 0;
  EXPECT_EQ(CompressBytes(in, ViewCheckingStrategy), CompressBytes(in, FindMatchNone));
  EXPECT_EQ(viewPosition, 700000);
  EXPECT_EQ(viewFaults, 0);
}

}  // namespace
}  // namespace tovra::test
