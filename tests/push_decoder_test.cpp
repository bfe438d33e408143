// The push decoder: for every split of a stream into pieces, and any room
// the caller gives, the data and status of tovra_decompress, with the
// progress positions of the buffer call; memory bounded by the room, not
// by what a stream expands to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "generators.h"
#include "lib/tovra.h"
#include "test_util.h"

namespace tovra::test {
namespace {

struct Decoded {
  tovra_status status = TOVRA_OK;
  Bytes data;
  Calls calls;
};

tovra_options OptionsWith(Calls* calls, bool ignoreHeader) {
  tovra_options options;
  tovra_options_init(&options);
  options.ignore_header = ignoreHeader;
  if (calls != nullptr) {
    options.progress = Record;
    options.progress_context = calls;
  }
  return options;
}

// What the buffer call gives.
Decoded BufferCall(const Bytes& stream, bool ignoreHeader) {
  Decoded d;
  const tovra_options options = OptionsWith(&d.calls, ignoreHeader);
  d.data.resize(stream.size() * 9 + 64);
  size_t size = 0;
  d.status =
      tovra_decompress_with(stream.data(), stream.size(), d.data.data(), d.data.size(), &size, &options);
  d.data.resize(d.status == TOVRA_OK ? size : 0);
  return d;
}

// The stream pushed in pieces of piece(k) bytes (the k-th), the data taken
// in rooms of room(k) bytes, as a caller does: each piece pushed until it
// is all taken and a push leaves room, then the finish until one leaves
// room.
Decoded Pushed(const Bytes& stream, const std::function<size_t(size_t)>& piece,
               const std::function<size_t(size_t)>& room, bool ignoreHeader, bool progress = true) {
  Decoded d;
  const tovra_options options = OptionsWith(progress ? &d.calls : nullptr, ignoreHeader);
  tovra_decoder* decoder = nullptr;
  EXPECT_EQ(tovra_decoder_new(&options, &decoder), TOVRA_OK);
  Bytes out;
  size_t calls = 0;
  size_t made = 0;
  size_t roomSize = 0;
  const auto take = [&](size_t k) {
    roomSize = room(k);
    out.resize(roomSize);
    ++calls;
  };
  for (size_t at = 0, k = 0; at < stream.size(); ++k) {
    const size_t n = std::min(piece(k), stream.size() - at);
    size_t off = 0;
    do {
      take(calls);
      size_t used = 0;
      d.status =
          tovra_decoder_push(decoder, stream.data() + at + off, n - off, &used, out.data(), roomSize, &made);
      d.data.insert(d.data.end(), out.begin(), out.begin() + static_cast<long>(made));
      off += used;
      if (d.status != TOVRA_OK || calls > 10 * stream.size() + d.data.size() + 100) {
        tovra_decoder_free(decoder);
        if (d.status == TOVRA_OK) ADD_FAILURE() << "no progress";
        return d;
      }
    } while (off < n || made == roomSize);
    at += n;
  }
  do {
    take(calls);
    d.status = tovra_decoder_finish(decoder, out.data(), roomSize, &made);
    d.data.insert(d.data.end(), out.begin(), out.begin() + static_cast<long>(made));
  } while (d.status == TOVRA_OK && made == roomSize);
  tovra_decoder_free(decoder);
  if (d.status != TOVRA_OK) d.data.clear();
  return d;
}

// The progress positions but for the last call, whose total is the
// stream's size: while it is pushed, the totals are the bytes given so far.
std::vector<int32_t> Positions(const Calls& calls) {
  std::vector<int32_t> p;
  for (size_t i = 0; i + 1 < calls.size(); ++i) p.push_back(calls[i].first);
  return p;
}

void ExpectSameAsBufferCall(const Bytes& stream, const std::function<size_t(size_t)>& piece,
                            const std::function<size_t(size_t)>& room, const std::string& what) {
  for (bool ignoreHeader : {false, true}) {
    SCOPED_TRACE(what + (ignoreHeader ? ", header unseen" : ""));
    const Decoded expected = BufferCall(stream, ignoreHeader);
    // Without progress to report, whole groups go eight tokens at a time
    // where the machine can.
    const Decoded quiet = Pushed(stream, piece, room, ignoreHeader, false);
    ASSERT_EQ(quiet.status, expected.status);
    ASSERT_TRUE(quiet.data == expected.data);
    const Decoded got = Pushed(stream, piece, room, ignoreHeader);
    ASSERT_EQ(got.status, expected.status);
    ASSERT_EQ(got.data.size(), expected.data.size());
    ASSERT_TRUE(got.data == expected.data);
    if (expected.status != TOVRA_OK) continue;
    EXPECT_EQ(Positions(got.calls), Positions(expected.calls));
    EXPECT_EQ(got.calls.back(), expected.calls.back());
    for (const auto& [position, total] : got.calls) EXPECT_LE(position, total);
  }
}

// Small streams: the format's examples, each level's streams of a few
// shapes, and streams the format reads in its own way (bytes after the
// last token, a distance of 0, headers that do not hold the payload's
// size), each whole and cut at every byte.
std::vector<Bytes> SmallStreams() {
  std::vector<Bytes> streams = {
      Hex("02 00 00 00 · 01 · 41"),
      Hex("05 00 00 00 · 03 · 41 · 42 · EE F3"),
      Hex("04 00 00 00 · 02 · EC F0 · 41"),
      Hex("07 00 00 00 · 17 · 41 · 42 · 43 · ED F1 · 44"),
      Hex("0B 00 00 00 · FF · 41 42 43 44 45 46 47 48 · 01 · 49"),
      Hex("02 00 00 00 · 01 · 41 · 42 43"),       // bytes after the last token
      Hex("04 00 00 00 · 01 · 41 · EF F2"),       // a distance of 0 at P = 1
      Hex("08 00 00 00 · 03 · 41 · 42 · EE F3"),  // the data's size as the header
      Hex("FF FF FF FF · 01 · 41"),
  };
  for (int level = 0; level <= TOVRA_LEVEL_OPTIMAL; ++level) {
    for (Shape shape : {Shape::Text, Shape::Zeros, Shape::Periodic17, Shape::Random}) {
      const Bytes in = Generate(shape, 150, 7);
      Bytes out(tovra_compress_bound(in.size()) + 1);
      size_t size = 0;
      EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level), TOVRA_OK);
      out.resize(size);
      streams.push_back(out);
    }
  }
  return streams;
}

TEST(PushDecoder, EverySplitOfSmallStreamsAndEveryCut) {
  for (const Bytes& whole : SmallStreams()) {
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      const Bytes stream(whole.begin(), whole.begin() + static_cast<long>(cut));
      const std::string what = ToHex(stream);
      // Two pieces, split at every byte, into a room of any size.
      for (size_t split = 0; split <= stream.size(); ++split) {
        for (size_t room : {size_t{1}, size_t{17}, size_t{4096}}) {
          ExpectSameAsBufferCall(
              stream, [&](size_t k) { return k == 0 ? split : stream.size(); }, [=](size_t) { return room; },
              what + " split at " + std::to_string(split) + ", room " + std::to_string(room));
        }
      }
      if (cut != whole.size() && cut % 7 != 0) continue;  // pieces of each size for a few
      for (size_t piece = 1; piece <= 26; ++piece)
        ExpectSameAsBufferCall(
            stream, [=](size_t) { return piece; }, [=](size_t k) { return 1 + (k * 7) % 150; },
            what + " pieces of " + std::to_string(piece));
    }
  }
}

TEST(PushDecoder, RandomSplitsOfLargeStreams) {
  std::mt19937 rng(11);
  for (Shape shape : {Shape::Text, Shape::Binary, Shape::Run, Shape::Zeros, Shape::Xml}) {
    const Bytes in = Generate(shape, 3 << 20, 3);
    for (int level : {0, 2}) {
      Bytes stream(tovra_compress_bound(in.size()) + 1);
      size_t size = 0;
      ASSERT_EQ(tovra_compress(in.data(), in.size(), stream.data(), stream.size(), &size, level), TOVRA_OK);
      stream.resize(size);
      // Pieces from a byte to a MiB, and rooms from a byte to 2 MiB.
      std::vector<size_t> pieces(4096), rooms(4096);
      for (size_t& p : pieces) p = size_t{1} << std::uniform_int_distribution<int>(0, 20)(rng);
      for (size_t& r : rooms) r = std::uniform_int_distribution<size_t>(1, size_t{1} << (rng() % 22))(rng);
      ExpectSameAsBufferCall(
          stream, [&](size_t k) { return pieces[k % pieces.size()] + k % 3; },
          [&](size_t k) { return rooms[k % rooms.size()]; }, "level " + std::to_string(level));
    }
  }
}

// A finish holds on to the data a push left, until a call leaves room; a
// finish made again hands out nothing, and the next push starts a new
// stream.
TEST(PushDecoder, FinishHandsOutWhatIsHeldAndEndsTheStream) {
  const Bytes stream = Hex("04 00 00 00 · 01 · 41 · EE FF");  // 41, then 18 bytes 41
  tovra_decoder* decoder = nullptr;
  ASSERT_EQ(tovra_decoder_new(nullptr, &decoder), TOVRA_OK);
  uint8_t out[32];
  size_t used = 0, made = 0;
  ASSERT_EQ(tovra_decoder_push(decoder, stream.data(), stream.size(), &used, out, 5, &made), TOVRA_OK);
  EXPECT_EQ(used, stream.size());  // the last token was taken with room for a part of it
  EXPECT_EQ(made, 5u);
  EXPECT_EQ(tovra_decoder_push(decoder, nullptr, 0, &used, out, 0, &made), TOVRA_OK);
  EXPECT_EQ(made, 0u);  // no room, nothing handed out
  Bytes data;
  for (size_t room : {size_t{4}, size_t{10}, size_t{32}}) {
    ASSERT_EQ(tovra_decoder_finish(decoder, out, room, &made), TOVRA_OK);
    data.insert(data.end(), out, out + made);
  }
  EXPECT_EQ(data, Repeat(0x41, 14));
  EXPECT_EQ(tovra_decoder_finish(decoder, out, sizeof out, &made), TOVRA_OK);
  EXPECT_EQ(made, 0u);
  // A push while the finish still holds data is a mistake of the caller's.
  ASSERT_EQ(tovra_decoder_push(decoder, stream.data(), stream.size(), &used, out, 2, &made), TOVRA_OK);
  ASSERT_EQ(tovra_decoder_finish(decoder, out, 1, &made), TOVRA_OK);
  EXPECT_EQ(tovra_decoder_push(decoder, stream.data(), 1, &used, out, sizeof out, &made),
            TOVRA_ERROR_ARGUMENT);
  ASSERT_EQ(tovra_decoder_finish(decoder, out, sizeof out, &made), TOVRA_OK);
  EXPECT_EQ(made, 16u);
  // A cut stream is known at the finish; the decoder then starts anew.
  ASSERT_EQ(tovra_decoder_push(decoder, stream.data(), stream.size() - 1, &used, out, sizeof out, &made),
            TOVRA_OK);
  EXPECT_EQ(tovra_decoder_finish(decoder, out, sizeof out, &made), TOVRA_ERROR_TRUNCATED);
  ASSERT_EQ(tovra_decoder_push(decoder, stream.data(), stream.size(), &used, out, sizeof out, &made),
            TOVRA_OK);
  EXPECT_EQ(made, 19u);
  EXPECT_EQ(tovra_decoder_finish(decoder, out, sizeof out, &made), TOVRA_OK);
  tovra_decoder_free(decoder);
  tovra_decoder_free(nullptr);
}

TEST(PushDecoder, ArgumentsThatAreNotValid) {
  tovra_decoder* decoder = nullptr;
  EXPECT_EQ(tovra_decoder_new(nullptr, nullptr), TOVRA_ERROR_ARGUMENT);
  tovra_options unset{};
  EXPECT_EQ(tovra_decoder_new(&unset, &decoder), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(decoder, nullptr);
  ASSERT_EQ(tovra_decoder_new(nullptr, &decoder), TOVRA_OK);
  uint8_t buffer[64] = {5};
  size_t used = 0, made = 0;
  EXPECT_EQ(tovra_decoder_push(nullptr, buffer, 4, &used, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_push(decoder, nullptr, 4, &used, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_push(decoder, buffer, 4, &used, nullptr, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_push(decoder, buffer, 4, nullptr, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_push(decoder, buffer, 4, &used, buffer + 8, 8, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_push(decoder, buffer, 16, &used, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_finish(decoder, nullptr, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_finish(decoder, buffer, 8, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_decoder_finish(nullptr, buffer, 8, &made), TOVRA_ERROR_ARGUMENT);
  tovra_decoder_free(decoder);
}

// A bomb: groups of eight references of 18 zero bytes, 144 bytes of data
// for every 17 of stream, up to `data` bytes (a multiple of 144), pushed a
// piece at a time and read in rooms of 4 KiB: the status, and how much
// data came out, all of it zero bytes.
struct BombRead {
  tovra_status status;
  uint64_t data;
  bool zeros;
};
BombRead ReadBomb(uint64_t data) {
  const uint64_t groups = data / 144;
  Bytes piece;
  for (int k = 0; k < 4096; ++k)
    piece.insert(piece.end(), {0, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F});
  Bytes header(4);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>((groups * 17) >> (8 * i));
  tovra_decoder* decoder = nullptr;
  if (tovra_decoder_new(nullptr, &decoder) != TOVRA_OK) return {TOVRA_ERROR_MEMORY, 0, false};
  uint8_t out[4096];
  BombRead read{TOVRA_OK, 0, true};
  size_t used = 0, made = 0;
  const auto take = [&] {
    read.data += made;
    for (size_t i = 0; i < made; ++i) read.zeros &= out[i] == 0;
  };
  read.status = tovra_decoder_push(decoder, header.data(), 4, &used, out, sizeof out, &made);
  for (uint64_t left = groups * 17; left > 0 && read.status == TOVRA_OK;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    for (size_t at = 0; at < n && read.status == TOVRA_OK; at += used) {
      read.status = tovra_decoder_push(decoder, piece.data() + at, n - at, &used, out, sizeof out, &made);
      take();
    }
    left -= n;
  }
  while (read.status == TOVRA_OK) {
    read.status = tovra_decoder_finish(decoder, out, sizeof out, &made);
    take();
    if (made < sizeof out) break;
  }
  tovra_decoder_free(decoder);
  return read;
}

constexpr uint64_t kLargest = 0x7FFFFFFF;
constexpr uint64_t kLargestBomb = kLargest / 144 * 144;

// Ends the process with 0 when the largest bomb reads whole under a limit
// of what the process holds and 1 MiB more (the decoder's own memory is
// about 70 KiB).
void ReadBombUnderAnAddressLimit() {
  LimitAddressSpaceToHeldAnd(1 << 20);
  const BombRead read = ReadBomb(kLargestBomb);
  std::_Exit(read.status == TOVRA_OK && read.data == kLargestBomb && read.zeros ? 0 : 1);
}

TEST(PushDecoder, ABombOfTwoGigabytesIsReadInKilobytes) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  EXPECT_EXIT(ReadBombUnderAnAddressLimit(), ::testing::ExitedWithCode(0), "");
}

// Data that would pass 2^31 - 1 bytes stops there, with nothing past it handed out.
TEST(PushDecoder, DataPastTheLimitIsTooLarge) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "2 GiB of data takes too long under the sanitizers";
#endif
  const BombRead read = ReadBomb(kLargestBomb + 144);
  EXPECT_EQ(read.status, TOVRA_ERROR_TOO_LARGE);
  EXPECT_LE(read.data, kLargest);
  EXPECT_TRUE(read.zeros);
}

}  // namespace
}  // namespace tovra::test
