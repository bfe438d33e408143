// The streaming decoder that the program expands with, on arbitrary
// bytes, through buffers made small so that their edges fall everywhere,
// with reads as short as the fuzzer chooses and a size told exactly or
// larger: what it hands over, and its status, are those of the
// byte-at-a-time decoder of the tests with the rule for streams cut short
// (or with the header unseen).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "simple_decoder.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t state;  // picks each read's length
};

ptrdiff_t Read(void* context, void* buffer, size_t size) {
  auto* s = static_cast<Source*>(context);
  s->state = s->state * 1103515245u + 12345u;
  const size_t most = (s->state >> 16) % 4 == 0 ? size : 1 + (s->state >> 18) % 64;
  const size_t n = std::min({size, most, s->size - s->at});
  std::memcpy(buffer, s->data + s->at, n);
  s->at += n;
  return static_cast<ptrdiff_t>(n);
}

int Write(void* context, const void* data, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return 0;
}

struct Calls {
  int32_t last = 0;
  int32_t total = -1;
  bool wrong = false;
};

void Record(void* context, int32_t position, int32_t total) {
  auto* c = static_cast<Calls*>(context);
  if (position < c->last || position > total) c->wrong = true;
  c->last = position;
  c->total = total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  // Four bytes choose the buffers, how the header is taken, the size told
  // and the reads; the rest is the stream.
  const uint8_t* stream = data + 4;
  const size_t streamSize = size - 4;
  tovra::core::StreamDecodeOptions options;
  options.inputBuffer = 1 + data[0] % 128 * 3;   // the decoder keeps its own least
  options.outputBuffer = 1 + data[1] % 64 * 97;  // likewise
  options.header = data[2] & 1 ? tovra::core::Header::Unseen : tovra::core::Header::Read;
  const bool toldMore = (data[2] & 2) != 0;
  Calls calls;
  if (data[2] & 4) options.progress = {Record, &calls};
  Source source{stream, streamSize, 0, data[3] * 2654435761u};

  std::vector<uint8_t> expected;
  bool whole = tovra::test::SimpleDecode(stream, streamSize, expected);
  if (options.header == tovra::core::Header::Read && whole)
    whole = !tovra::test::SimpleCutShort(stream, streamSize, expected.size());

  std::vector<uint8_t> out;
  int64_t decoded = -1;
  const int64_t told = static_cast<int64_t>(streamSize) + (toldMore ? 1 + data[3] : 0);
  const tovra_status status = tovra::core::DecodeStream(Read, &source, told, Write, &out, options, &decoded);
  if (whole != (status == TOVRA_OK)) std::abort();
  if (status != TOVRA_OK && status != TOVRA_ERROR_TRUNCATED) std::abort();
  // What is handed over is the data, or (cut) a start of what the bytes hold.
  if (whole ? out != expected
            : out.size() > expected.size() || !std::equal(out.begin(), out.end(), expected.begin()))
    std::abort();
  if (status == TOVRA_OK && static_cast<size_t>(decoded) != expected.size()) std::abort();
  if (calls.wrong) std::abort();
  if (status == TOVRA_OK && options.progress &&
      (calls.last != static_cast<int32_t>(streamSize) || calls.total != static_cast<int32_t>(streamSize)))
    std::abort();
  return 0;
}
