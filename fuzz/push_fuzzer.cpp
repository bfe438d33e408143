// The push calls on arbitrary bytes, split into pieces and taken into
// rooms of the sizes the fuzzer chooses: the decoder hands out the data
// and status of the byte-at-a-time decoder of the tests (with the rule for
// streams cut short, or the header unseen); the encoder gives the stream
// of tovra_compress at the level chosen, which the decoder, split again,
// gives back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/tovra.h"
#include "simple_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sizes of pieces and rooms: mostly a few bytes, now and then many.
struct Sizes {
  uint32_t state;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 8 == 0 ? 1 + (state >> 19) % 5000 : 1 + (state >> 19) % 40;
  }
};

// Pushes `in` through a decoder or an encoder as a caller does: each piece
// until it is all taken and a push leaves room, then the finish until one
// leaves room. What was handed out goes to `out`; the last status is
// returned.
template <typename PushFn, typename FinishFn>
tovra_status Drive(const Bytes& in, Sizes& sizes, Bytes& out, PushFn push, FinishFn finish) {
  Bytes room;
  size_t made = 0;
  for (size_t at = 0; at < in.size();) {
    const size_t n = std::min(sizes.Next(), in.size() - at);
    size_t off = 0;
    do {
      room.resize(sizes.Next());
      size_t used = 0;
      const tovra_status s = push(in.data() + at + off, n - off, &used, room.data(), room.size(), &made);
      out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(made));
      if (s != TOVRA_OK) return s;
      off += used;
    } while (off < n || made == room.size());
    at += n;
  }
  for (;;) {
    room.resize(sizes.Next());
    const tovra_status s = finish(room.data(), room.size(), &made);
    out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(made));
    if (s != TOVRA_OK || made < room.size()) return s;
  }
}

tovra_status Decode(const Bytes& stream, bool ignoreHeader, Sizes& sizes, Bytes& out) {
  tovra_options options;
  tovra_options_init(&options);
  options.ignore_header = ignoreHeader;
  tovra_decoder* decoder = nullptr;
  if (tovra_decoder_new(&options, &decoder) != TOVRA_OK) std::abort();
  const tovra_status s = Drive(
      stream, sizes, out,
      [&](const uint8_t* src, size_t n, size_t* used, uint8_t* dst, size_t room, size_t* made) {
        return tovra_decoder_push(decoder, src, n, used, dst, room, made);
      },
      [&](uint8_t* dst, size_t room, size_t* made) {
        return tovra_decoder_finish(decoder, dst, room, made);
      });
  tovra_decoder_free(decoder);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 16)) return 0;
  // A byte chooses the way, four the sizes; the rest is a stream to
  // decode, or data to encode.
  const uint8_t way = data[0];
  uint32_t seed = 0;
  std::memcpy(&seed, data + 1, 4);
  Sizes sizes{seed};
  const Bytes in(data + 5, data + size);

  if ((way & 1) == 0) {
    const bool ignoreHeader = (way & 2) != 0;
    Bytes expected;
    bool whole = tovra::test::SimpleDecode(in.data(), in.size(), expected);
    if (!ignoreHeader && whole) whole = !tovra::test::SimpleCutShort(in.data(), in.size(), expected.size());
    Bytes out;
    const tovra_status s = Decode(in, ignoreHeader, sizes, out);
    if (whole != (s == TOVRA_OK) || (s != TOVRA_OK && s != TOVRA_ERROR_TRUNCATED)) std::abort();
    // The data, or (cut) a start of what the bytes hold.
    if (whole ? out != expected
              : out.size() > expected.size() || !std::equal(out.begin(), out.end(), expected.begin()))
      std::abort();
    return 0;
  }

  const int level = (way >> 1) % 5;
  tovra_options options;
  tovra_options_init(&options);
  options.in_order = (way & 0x40) != 0;
  Bytes expected(tovra_compress_bound(in.size()) + 1);
  size_t expectedSize = 0;
  if (tovra_compress(in.data(), in.size(), expected.data(), expected.size(), &expectedSize, level) !=
      TOVRA_OK)
    std::abort();
  expected.resize(expectedSize);
  tovra_encoder* encoder = nullptr;
  if (tovra_encoder_new(level, &options, &encoder) != TOVRA_OK) std::abort();
  unsigned char header[4] = {};
  size_t streamSize = 0;
  Bytes stream;
  const tovra_status s = Drive(
      in, sizes, stream,
      [&](const uint8_t* src, size_t n, size_t* used, uint8_t* dst, size_t room, size_t* made) {
        return tovra_encoder_push(encoder, src, n, used, dst, room, made);
      },
      [&](uint8_t* dst, size_t room, size_t* made) {
        return tovra_encoder_finish(encoder, dst, room, made, header, &streamSize);
      });
  tovra_encoder_free(encoder);
  if (s != TOVRA_OK || stream.size() != expected.size() || streamSize != expected.size()) std::abort();
  if (!options.in_order) {
    if (std::memcmp(stream.data(), TOVRA_HEADER_PENDING, 4) != 0) std::abort();
    std::memcpy(stream.data(), header, 4);
  }
  if (stream != expected) std::abort();
  Bytes back;
  if (Decode(stream, false, sizes, back) != TOVRA_OK || back != in) std::abort();
  return 0;
}
