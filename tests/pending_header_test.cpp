// A stream cut before its real header is written: the caller of
// tovra_compress_stream puts TOVRA_HEADER_PENDING where the header goes,
// so that whatever the sink holds when the writing stops (a process
// killed, a disk pulled) is cut short to every reader that looks at the
// header, and never passes for a whole stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generators.h"
#include "lib/tovra.h"

namespace tovra::test {
namespace {

// A seekable sink as a save has it: the placeholder first, the payload as
// it comes, and at each write the length it then had.
struct Sink {
  Bytes bytes{&TOVRA_HEADER_PENDING[0], &TOVRA_HEADER_PENDING[4]};
  std::vector<size_t> cuts;
};

ptrdiff_t ReadFrom(void* context, void* buffer, size_t size) {
  auto& source = *static_cast<std::pair<const Bytes*, size_t>*>(context);
  const size_t n = std::min(size, source.first->size() - source.second);
  std::memcpy(buffer, source.first->data() + source.second, n);
  source.second += n;
  return static_cast<ptrdiff_t>(n);
}

int WriteTo(void* context, const void* data, size_t size) {
  auto& sink = *static_cast<Sink*>(context);
  const auto* p = static_cast<const uint8_t*>(data);
  sink.bytes.insert(sink.bytes.end(), p, p + size);
  sink.cuts.push_back(sink.bytes.size());
  return 0;
}

struct Counter {
  size_t bytes = 0;
};

int Count(void* context, const void*, size_t size) {
  static_cast<Counter*>(context)->bytes += size;
  return 0;
}

// What each reader makes of the first `n` bytes of the sink.
void ExpectCutShort(const Bytes& stream, size_t n, const std::string& what) {
  size_t size = 0;
  EXPECT_EQ(tovra_decompressed_size(stream.data(), n, &size), TOVRA_ERROR_TRUNCATED) << what << " at " << n;
  std::vector<uint8_t> out(1 << 20);
  EXPECT_EQ(tovra_decompress(stream.data(), n, out.data(), out.size(), &size), TOVRA_ERROR_TRUNCATED)
      << what << " at " << n;
  std::pair<const Bytes*, size_t> source{&stream, 0};
  Counter counter;
  EXPECT_EQ(tovra_decompress_stream(ReadFrom, &source, n, Count, &counter, nullptr, &size),
            TOVRA_ERROR_TRUNCATED)
      << what << " at " << n;
}

TEST(PendingHeader, IsFourBytesPastTheFormatsLimit) {
  ASSERT_EQ(sizeof TOVRA_HEADER_PENDING, 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint8_t>(TOVRA_HEADER_PENDING[i]), 0xFF);
}

// Every cut from the placeholder on, at every level: at each write the
// library made, and at byte steps between them.
TEST(PendingHeader, EveryCutOfAStreamBeingWrittenIsCutShort) {
  const struct {
    const char* what;
    Shape shape;
  } inputs[] = {{"text", Shape::Text}, {"zeros", Shape::Zeros}, {"random", Shape::Random}};
  for (const auto& input : inputs) {
    const Bytes data = Generate(input.shape, 300000, 3);
    for (int level : {0, 1, 2, 3, TOVRA_LEVEL_OPTIMAL}) {
      const std::string what = std::string(input.what) + " at level " + std::to_string(level);
      Sink sink;
      std::pair<const Bytes*, size_t> source{&data, 0};
      unsigned char header[4];
      size_t streamSize = 0;
      ASSERT_EQ(tovra_compress_stream(ReadFrom, &source, data.size(), WriteTo, &sink, level, nullptr, header,
                                      &streamSize),
                TOVRA_OK)
          << what;
      ASSERT_EQ(streamSize, sink.bytes.size()) << what;
      std::vector<size_t> cuts = sink.cuts;
      for (size_t n = 4; n <= sink.bytes.size(); n += 4093) cuts.push_back(n);
      cuts.push_back(4);
      cuts.push_back(5);
      cuts.push_back(sink.bytes.size());  // all of the payload, the header not yet
      for (size_t n : cuts) ExpectCutShort(sink.bytes, n, what);

      // With its header, the same bytes are the whole stream.
      std::memcpy(sink.bytes.data(), header, 4);
      std::vector<uint8_t> back(data.size());
      size_t size = 0;
      ASSERT_EQ(tovra_decompress(sink.bytes.data(), sink.bytes.size(), back.data(), back.size(), &size),
                TOVRA_OK)
          << what;
      EXPECT_EQ(back, data) << what;
    }
  }
}

// Read as the format's own decoder reads a stream, the header unseen, a
// cut stream gives what its tokens hold: the placeholder stops no one who
// asks for that.
TEST(PendingHeader, IsUnseenWithIgnoreHeader) {
  const Bytes data = Generate(Shape::Text, 5000, 1);
  std::vector<uint8_t> stream(tovra_compress_bound(data.size()) + 1);
  size_t size = 0;
  ASSERT_EQ(tovra_compress(data.data(), data.size(), stream.data(), stream.size(), &size, 2), TOVRA_OK);
  std::memcpy(stream.data(), TOVRA_HEADER_PENDING, 4);
  tovra_options options;
  tovra_options_init(&options);
  options.ignore_header = 1;
  std::vector<uint8_t> back(data.size());
  size_t backSize = 0;
  ASSERT_EQ(tovra_decompress_with(stream.data(), size, back.data(), back.size(), &backSize, &options),
            TOVRA_OK);
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace tovra::test
