// The push encoder: for every split of the data into pieces, any room the
// caller gives, every level and thread count, with the header last or the
// stream in order, the stream of tovra_compress and the progress positions
// of the buffer call; memory bounded whatever the caller pushes at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "generators.h"
#include "lib/tovra.h"
#include "test_util.h"

namespace tovra::test {
namespace {

struct Way {
  int level = 2;
  int threads = 1;
  bool inOrder = false;
};

std::string Describe(const Way& way) {
  return "level " + std::to_string(way.level) + ", " + std::to_string(way.threads) + " threads" +
         (way.inOrder ? ", in order" : "");
}

struct Made {
  tovra_status status = TOVRA_OK;
  Bytes stream;  // with the header put in its place
  Calls calls;
  bool placeholderFirst = false;
  size_t streamSize = 0;
  size_t largestTake = 0;  // the most data one push took
};

struct Recorded {
  Calls calls;
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;
};
void RecordOnCaller(void* context, int32_t position, int32_t total) {
  auto& r = *static_cast<Recorded*>(context);
  r.calls.emplace_back(position, total);
  r.otherThread |= std::this_thread::get_id() != r.caller;
}

// The data pushed in pieces of piece(k) bytes, the stream taken in rooms
// of room(k), as a caller does: each piece pushed until it is all taken
// and a push leaves room, then the finish until one leaves room.
Made Pushed(const Bytes& in, const Way& way, const std::function<size_t(size_t)>& piece,
            const std::function<size_t(size_t)>& room) {
  Made m;
  Recorded recorded;
  tovra_options options;
  tovra_options_init(&options);
  options.threads = way.threads;
  options.in_order = way.inOrder;
  options.progress = RecordOnCaller;
  options.progress_context = &recorded;
  tovra_encoder* encoder = nullptr;
  m.status = tovra_encoder_new(way.level, &options, &encoder);
  if (m.status != TOVRA_OK) return m;
  Bytes out;
  size_t calls = 0;
  size_t made = 0;
  size_t roomSize = 0;
  const auto take = [&] {
    roomSize = room(calls++);
    out.resize(roomSize);
  };
  for (size_t at = 0, k = 0; at < in.size() && m.status == TOVRA_OK; ++k) {
    const size_t n = std::min(piece(k), in.size() - at);
    size_t off = 0;
    do {
      take();
      size_t used = 0;
      m.status =
          tovra_encoder_push(encoder, in.data() + at + off, n - off, &used, out.data(), roomSize, &made);
      m.stream.insert(m.stream.end(), out.begin(), out.begin() + static_cast<long>(made));
      m.largestTake = std::max(m.largestTake, used);
      off += used;
    } while (m.status == TOVRA_OK && (off < n || made == roomSize) && calls < 50 * in.size() + 1000);
    at += n;
  }
  unsigned char header[4] = {};
  while (m.status == TOVRA_OK) {
    take();
    m.status = tovra_encoder_finish(encoder, out.data(), roomSize, &made, header, &m.streamSize);
    m.stream.insert(m.stream.end(), out.begin(), out.begin() + static_cast<long>(made));
    if (made < roomSize || calls > 50 * in.size() + 1000) break;
  }
  tovra_encoder_free(encoder);
  m.calls = recorded.calls;
  EXPECT_FALSE(recorded.otherThread) << "progress from another thread";
  if (m.status != TOVRA_OK || m.stream.size() < 4) return m;
  m.placeholderFirst = std::memcmp(m.stream.data(), TOVRA_HEADER_PENDING, 4) == 0;
  if (!way.inOrder) std::memcpy(m.stream.data(), header, 4);
  EXPECT_EQ(std::memcmp(m.stream.data(), header, 4), 0);
  return m;
}

struct Buffered {
  Bytes stream;
  Calls calls;
};
Buffered BufferCall(const Bytes& in, int level) {
  Buffered b;
  tovra_options options;
  tovra_options_init(&options);
  options.progress = Record;
  options.progress_context = &b.calls;
  b.stream.resize(tovra_compress_bound(in.size()) + 1);
  size_t size = 0;
  EXPECT_EQ(
      tovra_compress_with(in.data(), in.size(), b.stream.data(), b.stream.size(), &size, level, &options),
      TOVRA_OK);
  b.stream.resize(size);
  return b;
}

void ExpectSameAsBufferCall(const Bytes& in, const Buffered& expected, const Way& way,
                            const std::function<size_t(size_t)>& piece,
                            const std::function<size_t(size_t)>& room, const std::string& what) {
  SCOPED_TRACE(what + ", " + Describe(way));
  const Made got = Pushed(in, way, piece, room);
  ASSERT_EQ(got.status, TOVRA_OK);
  ASSERT_EQ(got.stream.size(), expected.stream.size());
  if (got.stream != expected.stream) {
    size_t i = 0;
    while (got.stream[i] == expected.stream[i]) ++i;
    FAIL() << "first difference at byte " << i;
  }
  EXPECT_EQ(got.streamSize, expected.stream.size());
  EXPECT_EQ(got.placeholderFirst, !way.inOrder);
  // The positions of the buffer call; the totals, the data taken so far
  // until the last call.
  ASSERT_EQ(got.calls.size(), expected.calls.size());
  int32_t last = 0;
  for (size_t i = 0; i < got.calls.size(); ++i) {
    EXPECT_EQ(got.calls[i].first, expected.calls[i].first);
    EXPECT_LE(got.calls[i].first, got.calls[i].second);
    EXPECT_GE(got.calls[i].second, last);
    last = got.calls[i].second;
  }
  if (!got.calls.empty()) {
    EXPECT_EQ(got.calls.back(), expected.calls.back());
  }
}

std::vector<std::pair<std::string, Bytes>> SmallInputs() {
  std::vector<std::pair<std::string, Bytes>> inputs = {{"empty", {}}, {"one byte", {0x41}}};
  for (Shape shape : {Shape::Text, Shape::Zeros, Shape::Periodic17, Shape::Random})
    inputs.emplace_back(ShapeName(shape), Generate(shape, 150, 9));
  return inputs;
}

TEST(PushEncoder, EverySplitOfSmallInputsAtEveryLevel) {
  for (const auto& input : SmallInputs()) {
    const std::string& name = input.first;
    const Bytes& in = input.second;
    for (int level = 0; level <= TOVRA_LEVEL_OPTIMAL; ++level) {
      const Buffered expected = BufferCall(in, level);
      for (bool inOrder : {false, true}) {
        const Way way{level, 1, inOrder};
        for (size_t split = 0; split <= in.size(); ++split)
          for (size_t room : {size_t{1}, size_t{5}, size_t{4096}})
            ExpectSameAsBufferCall(
                in, expected, way, [&](size_t k) { return k == 0 ? split : in.size(); },
                [=](size_t) { return room; },
                name + " split at " + std::to_string(split) + ", room " + std::to_string(room));
        for (size_t piece = 1; piece <= 20; ++piece)
          ExpectSameAsBufferCall(
              in, expected, way, [=](size_t) { return piece; }, [](size_t k) { return 1 + k % 23; },
              name + " pieces of " + std::to_string(piece));
      }
    }
  }
}

// Inputs that span many blocks, at each level and thread count, in
// pieces from a byte to 256 KiB taken in rooms from a byte to 256 KiB.
TEST(PushEncoder, RandomSplitsOfLargeInputsAtEveryLevelAndThreadCount) {
#if defined(TOVRA_SANITIZED)
  const size_t size = 1200 << 10;
#else
  const size_t size = 3 << 20;
#endif
  Bytes in;
  uint32_t seed = 40;
  for (Shape shape : {Shape::Text, Shape::Zeros, Shape::Binary, Shape::Periodic17, Shape::Xml}) {
    const Bytes part = Generate(shape, size / 5 + seed % 3 * 777, seed);
    ++seed;
    in.insert(in.end(), part.begin(), part.end());
  }
  std::mt19937 rng(5);
  std::vector<size_t> pieces(256), rooms(256);
  for (size_t& p : pieces) p = std::uniform_int_distribution<size_t>(1, size_t{1} << (rng() % 19))(rng);
  for (size_t& r : rooms) r = std::uniform_int_distribution<size_t>(1, size_t{1} << (rng() % 19))(rng);
  for (int level = 0; level <= TOVRA_LEVEL_OPTIMAL; ++level) {
    const Bytes& data = level == TOVRA_LEVEL_OPTIMAL ? Bytes(in.begin(), in.begin() + (400 << 10)) : in;
    const Buffered expected = BufferCall(data, level);
    for (const Way& way :
         {Way{level, 1, false}, Way{level, 4, false}, Way{level, 16, true}, Way{level, 1, true}})
      ExpectSameAsBufferCall(
          data, expected, way, [&](size_t k) { return pieces[k % pieces.size()]; },
          [&](size_t k) { return rooms[(k * 7) % rooms.size()]; }, "random pieces");
  }
}

// One push of all the data into a small room takes a block's worth or
// so, not all of it: the stream made and not yet handed out stays
// bounded. On threads, what waits to be read (4 MiB), and what the chunks
// in flight read (on 2: 1 MiB to see that threads pay, five chunks of
// 1 MiB, and the source read 4 MiB ahead of them, a MiB at a time).
TEST(PushEncoder, APushTakesWhatTheRoomLeftAllows) {
  const Bytes in = Generate(Shape::Text, 24 << 20, 3);
  for (const Way& way : {Way{2, 1, false}, Way{0, 1, false}, Way{4, 1, false}, Way{2, 2, false}}) {
    tovra_options options;
    tovra_options_init(&options);
    options.threads = way.threads;
    tovra_encoder* encoder = nullptr;
    ASSERT_EQ(tovra_encoder_new(way.level, &options, &encoder), TOVRA_OK);
    uint8_t room[4096];
    size_t used = 0, made = 0;
    ASSERT_EQ(tovra_encoder_push(encoder, in.data(), in.size(), &used, room, sizeof room, &made), TOVRA_OK);
    EXPECT_EQ(made, sizeof room) << Describe(way);
    EXPECT_LE(used, static_cast<size_t>(way.threads > 1 ? 16 << 20 : 128 << 10)) << Describe(way);
    tovra_encoder_free(encoder);  // an encoding under way is given up
  }
}

// The finish hands out the rest in rooms of the caller's size; once the
// stream is out, a finish made again hands out nothing and tells the same
// header; the next push starts a new stream, with the encoder's memory.
TEST(PushEncoder, FinishEndsTheStreamAndTheNextPushStartsAnother) {
  for (int threads : {1, 3}) {
    tovra_options options;
    tovra_options_init(&options);
    options.threads = threads;
    tovra_encoder* encoder = nullptr;
    ASSERT_EQ(tovra_encoder_new(2, &options, &encoder), TOVRA_OK);
    for (int stream = 0; stream < 3; ++stream) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stream " + std::to_string(stream));
      const Bytes in = Generate(stream == 1 ? Shape::Zeros : Shape::Text, stream == 2 ? 0 : 2 << 20, stream);
      const Bytes expected = BufferCall(in, 2).stream;
      Bytes got;
      uint8_t room[1000];
      size_t used = 0, made = 0;
      ASSERT_EQ(tovra_encoder_push(encoder, in.data(), in.size() / 2, &used, room, sizeof room, &made),
                TOVRA_OK);
      got.insert(got.end(), room, room + made);
      // Pushed again from where it stopped, a piece at a time.
      for (size_t at = used; at < in.size(); at += used) {
        ASSERT_EQ(tovra_encoder_push(encoder, in.data() + at, std::min<size_t>(in.size() - at, 70000), &used,
                                     room, sizeof room, &made),
                  TOVRA_OK);
        got.insert(got.end(), room, room + made);
      }
      unsigned char header[4];
      size_t size = 0;
      do {
        ASSERT_EQ(tovra_encoder_finish(encoder, room, sizeof room, &made, header, &size), TOVRA_OK);
        got.insert(got.end(), room, room + made);
        // While the stream is not all out, a push is a mistake of the caller's.
        size_t none = 0;
        if (made == sizeof room) {
          EXPECT_EQ(tovra_encoder_push(encoder, in.data(), 1, &used, room, sizeof room, &none),
                    TOVRA_ERROR_ARGUMENT);
        }
      } while (made == sizeof room);
      ASSERT_GE(got.size(), 4u);
      EXPECT_EQ(std::memcmp(got.data(), TOVRA_HEADER_PENDING, 4), 0);
      std::memcpy(got.data(), header, 4);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(size, expected.size());
      unsigned char again[4] = {};
      size = 0;
      EXPECT_EQ(tovra_encoder_finish(encoder, room, sizeof room, &made, again, &size), TOVRA_OK);
      EXPECT_EQ(made, 0u);
      EXPECT_EQ(std::memcmp(again, header, 4), 0);
      EXPECT_EQ(size, expected.size());
    }
    tovra_encoder_free(encoder);
  }
  tovra_encoder_free(nullptr);
}

// Ends the process with 0 when an encoder on 4 threads, under an
// address-space limit of what the process holds and 6 MiB more (less than
// a thread's stack), gives `expected` for `in`: the thread it would start
// cannot be had, and the calling thread makes the stream.
void PushUnderAnAddressLimit(const Bytes& in, const Bytes& expected) {
  Bytes out(expected.size() + (1 << 16));
  tovra_options options;
  tovra_options_init(&options);
  options.threads = 4;
  tovra_encoder* encoder = nullptr;
  if (tovra_encoder_new(2, &options, &encoder) != TOVRA_OK) std::_Exit(20);
  LimitAddressSpaceToHeldAnd(6 << 20);
  size_t at = 0, made = 0, used = 0;
  for (size_t from = 0; from < in.size(); from += used) {
    if (tovra_encoder_push(encoder, in.data() + from, in.size() - from, &used, out.data() + at,
                           out.size() - at, &made) != TOVRA_OK)
      std::_Exit(21);
    at += made;
  }
  unsigned char header[4];
  size_t size = 0;
  if (tovra_encoder_finish(encoder, out.data() + at, out.size() - at, &made, header, &size) != TOVRA_OK)
    std::_Exit(22);
  at += made;
  std::memcpy(out.data(), header, 4);
  out.resize(at);
  std::_Exit(out == expected ? 0 : 50);
}

TEST(PushEncoder, AThreadThatCannotBeHadIsDoneWithout) {
#if defined(TOVRA_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  const Bytes in = Generate(Shape::Text, 3 << 20, 8);
  const Bytes expected = BufferCall(in, 2).stream;
  EXPECT_EXIT(PushUnderAnAddressLimit(in, expected), ::testing::ExitedWithCode(0), "");
}

TEST(PushEncoder, ArgumentsThatAreNotValid) {
  tovra_encoder* encoder = nullptr;
  EXPECT_EQ(tovra_encoder_new(2, nullptr, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_new(5, nullptr, &encoder), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_new(-1, nullptr, &encoder), TOVRA_ERROR_ARGUMENT);
  tovra_options unset{};
  EXPECT_EQ(tovra_encoder_new(2, &unset, &encoder), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(encoder, nullptr);
  ASSERT_EQ(tovra_encoder_new(2, nullptr, &encoder), TOVRA_OK);
  uint8_t buffer[64] = {};
  unsigned char header[4];
  size_t used = 0, made = 0, size = 0;
  EXPECT_EQ(tovra_encoder_push(nullptr, buffer, 4, &used, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_push(encoder, nullptr, 4, &used, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_push(encoder, buffer, 4, &used, nullptr, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_push(encoder, buffer, 4, nullptr, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_push(encoder, buffer, 4, &used, buffer + 8, 8, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_push(encoder, buffer, 16, &used, buffer + 8, 8, &made), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_finish(encoder, nullptr, 8, &made, header, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_finish(encoder, buffer, 8, nullptr, header, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_finish(encoder, buffer, 8, &made, nullptr, &size), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_finish(encoder, buffer, 8, &made, header, nullptr), TOVRA_ERROR_ARGUMENT);
  EXPECT_EQ(tovra_encoder_finish(nullptr, buffer, 8, &made, header, &size), TOVRA_ERROR_ARGUMENT);
  // Data past the largest input is refused before any of it is read.
  EXPECT_EQ(tovra_encoder_push(encoder, buffer, size_t{1} << 31, &used, nullptr, 0, &made),
            TOVRA_ERROR_TOO_LARGE);
  EXPECT_EQ(used, 0u);
  // And the encoder goes on with a new stream.
  ASSERT_EQ(tovra_encoder_push(encoder, buffer, 3, &used, buffer + 8, 8, &made), TOVRA_OK);
  EXPECT_EQ(made, 4u);
  ASSERT_EQ(tovra_encoder_finish(encoder, buffer + 8, 8, &made, header, &size), TOVRA_OK);
  EXPECT_EQ(Bytes(buffer + 8, buffer + 8 + made), Hex("00 · EC F0"));
  EXPECT_EQ(Bytes(header, header + 4), Hex("03 00 00 00"));
  tovra_encoder_free(encoder);
}

}  // namespace
}  // namespace tovra::test
