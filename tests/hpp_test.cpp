// tovra.hpp as a C++17 program sees it (this file is built as C++17): the
// C API's streams and statuses through every wrapper, the compressor's
// ownership, and exceptions of the caller's callbacks carried across the
// C calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/tovra.hpp"

// The tests hold the C++ wrappers to the C calls: Text makes a repeatable input, CStream
// compresses it through tovra_compress, and the wrappers' output, brought to the same element type
// by AsBytes, has to equal that byte for byte. Where a call has to fail, ADD_FAILURE right after
// it reports a call that returned, and the handler checks the status. The plain-function progress
// test counts through two variables at namespace scope, which it must reset before each call. The
// assertion compares for equality, so a build with a newer standard stops here too.
static_assert(__cplusplus == 201703L, "this test is the C++17 view of tovra.hpp");

namespace {

using Bytes = std::vector<uint8_t>;

// The generator relies on unsigned arithmetic wrapping at 2^32, and takes the word from bits 16 to
// 18 because the low bits of such a generator repeat quickly. From state 7 the first step gives
// 3429651764, which shifted by 16 is 52332, and 52332 % 8 = 4 picks "the ". The last word is cut
// at size.
Bytes Text(size_t size) {
  static const char* words[] = {"river ", "mill ", "runs ", "by ", "the ", "stone ", "water\n", "wheel, "};
  Bytes out;
  uint32_t state = 7;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    for (const char* w = words[(state >> 16) % 8]; *w != '\0' && out.size() < size; ++w)
      out.push_back(static_cast<uint8_t>(*w));
  }
  return out;
}

// The bound gives room for the stream, and the resize then cuts the buffer to the size reported.
// EXPECT is used because ASSERT needs a function that returns void.
Bytes CStream(const Bytes& in, int level) {
  Bytes out(tovra_compress_bound(in.size()) + 1);
  size_t size = 0;
  EXPECT_EQ(tovra_compress(in.data(), in.size(), out.data(), out.size(), &size, level), TOVRA_OK);
  out.resize(size);
  return out;
}

Bytes AsBytes(const std::vector<std::byte>& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  return Bytes(p, p + v.size());
}

TEST(Hpp, BuffersGiveTheCApisStreamsAndData) {
  const Bytes in = Text(70000);
  const std::string asText(in.begin(), in.end());
  // One object serves all four levels in turn, so state left by one level would show in the next
  // one's bytes.
  tovra::Compressor compressor;
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    const Bytes expected = CStream(in, level);
    EXPECT_EQ(AsBytes(tovra::compress(in, level)), expected);
    EXPECT_EQ(AsBytes(tovra::compress(asText, level)), expected);
    EXPECT_EQ(AsBytes(tovra::compress(tovra::ByteView(in.data(), in.size()), level)), expected);
    EXPECT_EQ(AsBytes(compressor.compress(in, level)), expected);
    Bytes into(expected.size());
    EXPECT_EQ(tovra::compress_into(in, into.data(), into.size(), level), expected.size());
    EXPECT_EQ(into, expected);
    // Without this the next comparison could pass on the bytes of the call before.
    std::fill(into.begin(), into.end(), 0);
    EXPECT_EQ(compressor.compress_into(in, into.data(), into.size(), level), expected.size());
    EXPECT_EQ(into, expected);

    EXPECT_EQ(tovra::decompressed_size(expected), in.size());
    EXPECT_EQ(AsBytes(tovra::decompress(expected)), in);
    Bytes back(in.size());
    EXPECT_EQ(tovra::decompress_into(expected, back.data(), back.size()), in.size());
    EXPECT_EQ(back, in);
    // Bit n stands for level n, so level 2 is tested with 4. Other bits may be set too, as
    // different levels can give the same stream, so the mask is not compared whole.
    EXPECT_NE(tovra::stream_levels(expected) & (1u << level), 0u);
  }
  // A header of zero with no payload is the empty input's stream at each level, hence all of bits
  // 0 to 3.
  EXPECT_EQ(tovra::stream_levels(std::vector<uint8_t>{0, 0, 0, 0}), 0xFu);
}

TEST(Hpp, FailuresAreErrorsWithTheirStatus) {
  const Bytes in = Text(1000);
  // The header, read with its low byte first, announces 3 bytes of payload, but 2 follow.
  const Bytes cut = {0x03, 0, 0, 0, 0x00, 0xEE};
  Bytes small(10);
  struct Case {
    const char* what;
    void (*call)(const Bytes& in, const Bytes& cut, Bytes& small);
    tovra_status status;
    const char* name;
  };
  for (const Case& c : {
           Case{"a cut stream", [](const Bytes&, const Bytes&s, Bytes&) { tovra::decompress(s); },
                TOVRA_ERROR_TRUNCATED, "TOVRA_ERROR_TRUNCATED"},
           Case{"its levels", [](const Bytes&, const Bytes&s, Bytes&) { tovra::stream_levels(s); },
                TOVRA_ERROR_TRUNCATED, "TOVRA_ERROR_TRUNCATED"},
           Case{"an unknown level", [](const Bytes&i, const Bytes&, Bytes&) { tovra::compress(i, 9); },
                TOVRA_ERROR_ARGUMENT, "TOVRA_ERROR_ARGUMENT"},
           Case{"no room",
                [](const Bytes&i, const Bytes&, Bytes&o) { tovra::compress_into(i, o.data(), o.size()); },
                TOVRA_ERROR_DST_TOO_SMALL, "TOVRA_ERROR_DST_TOO_SMALL"},
           Case{"no room to decode",
                [](const Bytes&i, const Bytes&, Bytes&o) {
                  const auto packed = tovra::compress(i);
                  tovra::decompress_into(packed, o.data(), o.size());
                },
                TOVRA_ERROR_DST_TOO_SMALL, "TOVRA_ERROR_DST_TOO_SMALL"},
           Case{"into its own source",
                [](const Bytes&i, const Bytes&, Bytes&) {
                  // The destination must be writable and overlap the source, so the row works on a
                  // copy of the shared input.
                  Bytes b = i;
                  tovra::compress_into(b, b.data(), b.size());
                },
                TOVRA_ERROR_ARGUMENT, "TOVRA_ERROR_ARGUMENT"},
       }) {
    try {
      c.call(in, cut, small);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const tovra::Error& e) {
      EXPECT_EQ(e.status(), c.status) << c.what;
      EXPECT_STREQ(e.name(), c.name) << c.what;
      EXPECT_STREQ(e.what(), tovra_status_string(c.status)) << c.what;
    }
  }
  EXPECT_STREQ(tovra::status_name(TOVRA_ERROR_IO), "TOVRA_ERROR_IO");
  EXPECT_STREQ(tovra::version(), tovra_version());
}

TEST(Hpp, ACompressorIsOwnedAndMoves) {
  const Bytes in = Text(5000);
  tovra::Compressor a;
  // The raw pointer is kept to show that the moves hand over the same object and do not make a new
  // one.
  tovra_compressor* held = a.get();
  ASSERT_NE(held, nullptr);
  tovra::Compressor b(std::move(a));
  EXPECT_EQ(b.get(), held);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(AsBytes(b.compress(in)), CStream(in, 2));
  // A moved-from compressor holds none: the C API refuses it.
  try {
    a.compress(in);
    ADD_FAILURE() << "no error";
  } catch (const tovra::Error& e) {
    EXPECT_EQ(e.status(), TOVRA_ERROR_ARGUMENT);
  }
  tovra::Compressor c;
  c = std::move(b);  // c's own is freed (the leak checker would see it)
  EXPECT_EQ(c.get(), held);
  // The reference hides the self-move from compilers that warn about it. An assignment that freed
  // its own handle before taking the other's would lose it here.
  tovra::Compressor& same = c;
  c = std::move(same);
  EXPECT_EQ(c.get(), held);
}

TEST(Hpp, OptionsReachTheCalls) {
  const Bytes in = Text(50000);
  std::vector<std::pair<int32_t, int32_t>> calls;
  auto record = [&calls](int32_t position, int32_t total) { calls.emplace_back(position, total); };
  tovra::Options options;
  options.progress(record).threads(2);
  EXPECT_EQ(options.get()->threads, 2);
  EXPECT_EQ(options.get()->size, sizeof(tovra_options));
  EXPECT_EQ(AsBytes(tovra::compress(in, 2, &options)), CStream(in, 2));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(static_cast<int32_t>(in.size()), static_cast<int32_t>(in.size())));
  // Emptied so that the check below counts the Compressor's calls alone; the same options serve
  // both.
  calls.clear();
  tovra::Compressor compressor;
  EXPECT_EQ(AsBytes(compressor.compress(in, 1, &options)), CStream(in, 1));
  EXPECT_FALSE(calls.empty());
}

// A plain function, a lambda that captures nothing and a pointer to a
// function, as the documentation's options.threads(0).progress(show) has it.
int32_t lastPosition = -1;
int plainCalls = 0;
void Show(int32_t position, int32_t) {
  lastPosition = position;
  ++plainCalls;
}

TEST(Hpp, ProgressThroughAPlainFunction) {
  const Bytes in = Text(50000);
  void (*pointer)(int32_t, int32_t) = Show;
  const struct {
    const char* what;
    void (*set)(tovra::Options&, void (*)(int32_t, int32_t));
  } ways[] = {
      {"a function", [](tovra::Options& o, void (*)(int32_t, int32_t)) { o.threads(0).progress(Show); }},
      {"a pointer to one", [](tovra::Options& o, void (*p)(int32_t, int32_t)) { o.progress(p); }},
      {"a lambda that captures nothing",
       [](tovra::Options& o, void (*)(int32_t, int32_t)) {
         o.progress([](int32_t position, int32_t total) { Show(position, total); });
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    tovra::Options options;
    way.set(options, pointer);
    // Without the reset, a way whose callback is never called would pass on the counts of the one
    // before.
    plainCalls = 0;
    lastPosition = -1;
    EXPECT_EQ(AsBytes(tovra::compress(in, 2, &options)), CStream(in, 2));
    EXPECT_GT(plainCalls, 0);
    EXPECT_EQ(lastPosition, static_cast<int32_t>(in.size()));
  }
}

TEST(Hpp, StreamingThroughCallables) {
  const Bytes in = Text(200000);
  size_t at = 0;
  Bytes payload;
  const tovra::CompressedStream made = tovra::compress_stream(
      [&](void* buffer, size_t size) {
        const size_t n = std::min(size, in.size() - at);
        std::memcpy(buffer, in.data() + at, n);
        at += n;
        return n;
      },
      in.size(),
      [&](const void* data, size_t size) {
        payload.insert(payload.end(), static_cast<const uint8_t*>(data),
                       static_cast<const uint8_t*>(data) + size);
      });
  // The write callback gets the payload alone and the 4 header bytes come back in the result, so
  // the stream is put together here.
  Bytes stream(4 + payload.size());
  std::copy(made.header.begin(), made.header.end(), stream.begin());
  std::copy(payload.begin(), payload.end(), stream.begin() + 4);
  EXPECT_EQ(stream, CStream(in, 2));
  EXPECT_EQ(made.stream_size, stream.size());

  size_t from = 0;
  Bytes back;
  const auto read = [&](void* buffer, size_t size) {
    // At most 777 bytes a call, so the decoder has to go on after short reads that can end inside
    // a token. Once the stream is used up this gives 0.
    const size_t n = std::min<size_t>({size, stream.size() - from, 777});
    std::memcpy(buffer, stream.data() + from, n);
    from += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  const auto write = [&](const void* data, size_t size) {
    back.insert(back.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  };
  EXPECT_EQ(tovra::decompress_stream(read, stream.size(), write), in.size());
  EXPECT_EQ(back, in);

  // A callback's own exception comes out of the call as it was thrown; a
  // failure it reports is TOVRA_ERROR_IO.
  struct Full : std::runtime_error {
    Full() : std::runtime_error("full") {}
  };
  // The read callback keeps its place in this variable, so the stream has to be rewound before it
  // is decoded again.
  from = 0;
  EXPECT_THROW(tovra::decompress_stream(read, stream.size(), [](const void*, size_t) { throw Full(); }),
               Full);
  try {
    tovra::compress_stream([](void*, size_t) { return -1; }, 10, [](const void*, size_t) {});
    ADD_FAILURE() << "no error";
  } catch (const tovra::Error& e) {
    EXPECT_EQ(e.status(), TOVRA_ERROR_IO);
  }
}

// The push objects: owned and moved; into a vector, all of the input
// taken and all the output appended; into room, what the calls say; a cut
// stream an Error at the finish.
TEST(Hpp, PushObjectsAreOwnedAndGiveTheBufferCallsBytes) {
  const Bytes in = Text(300000);
  const Bytes expected = CStream(in, 2);
  tovra::Options options;
  options.threads(2);
  tovra::Encoder encoder(2, &options);
  tovra::Encoder moved(std::move(encoder));
  EXPECT_EQ(encoder.get(), nullptr);
  std::vector<std::byte> stream;
  for (size_t at = 0; at < in.size(); at += 70000)
    moved.push(tovra::ByteView(in.data() + at, std::min<size_t>(70000, in.size() - at)), stream);
  const tovra::Encoder::Finished finished = moved.finish(stream);
  ASSERT_EQ(stream.size(), expected.size());
  // The pushed output starts with a placeholder, because the payload's size is known only at the
  // finish; the real header is then written over it.
  EXPECT_EQ(std::memcmp(stream.data(), TOVRA_HEADER_PENDING, 4), 0);
  std::memcpy(stream.data(), finished.header.data(), 4);
  EXPECT_EQ(std::memcmp(stream.data(), expected.data(), expected.size()), 0);
  EXPECT_EQ(finished.stream_size, expected.size());

  tovra::Decoder decoder;
  std::vector<std::byte> back;
  decoder.push(stream, back);
  decoder.finish(back);
  ASSERT_EQ(back.size(), in.size());
  EXPECT_EQ(std::memcmp(back.data(), in.data(), in.size()), 0);

  // Into room of its own: a small room takes a little of the stream.
  uint8_t room[100];
  // The decoder has finished one stream and takes the next without being made anew.
  const tovra::Pushed pushed = decoder.push(stream, room, sizeof room);
  EXPECT_EQ(pushed.made, sizeof room);
  EXPECT_LT(pushed.used, stream.size());
  decoder = tovra::Decoder();  // the old one freed, with what it held
  std::vector<std::byte> none;
  // The missing last byte is no error while pushing, since more could still come; only finish can
  // tell.
  decoder.push(tovra::ByteView(stream.data(), stream.size() - 1), none);
  try {
    decoder.finish(none);
    ADD_FAILURE() << "no error";
  } catch (const tovra::Error& e) {
    EXPECT_EQ(e.status(), TOVRA_ERROR_TRUNCATED);
  }
  EXPECT_THROW(tovra::Encoder(7), tovra::Error);
}

}  // namespace
