// The optimal level on arbitrary data: decode(encode(x)) == x, byte by
// byte and through the library; never larger than the greedy levels'
// streams; the same bytes in the jobs and at the thread count the first
// byte picks (jobs of 64 to 25 000 positions, 1 to 4 threads); and on
// inputs of up to 48 bytes exactly the smallest stream that the tests'
// own search finds (smallest_stream.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/core.h"
#include "lib/encode/optimal_parse.h"
#include "lib/tovra.h"
#include "simple_decoder.h"
#include "smallest_stream.h"

namespace {

std::vector<uint8_t> Compress(const uint8_t* data, size_t size, int level) {
  std::vector<uint8_t> out(tovra_compress_bound(size) + 1);
  size_t made = 0;
  if (tovra_compress(data, size, out.data(), out.size(), &made, level) != TOVRA_OK) std::abort();
  out.resize(made);
  return out;
}

void Take(void* context, const uint8_t* bytes, size_t size) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  if (size < 1 || size > (1u << 18)) return 0;
  const unsigned pick = data[0];
  ++data;
  --size;
  const std::vector<uint8_t> stream = Compress(data, size, TOVRA_LEVEL_OPTIMAL);

  std::vector<uint8_t> simple;
  if (!test::SimpleDecode(stream.data(), stream.size(), simple) || simple.size() != size ||
      (size > 0 && std::memcmp(simple.data(), data, size) != 0))
    std::abort();
  std::vector<uint8_t> back(size);
  size_t backSize = 0;
  if (tovra_decompress(stream.data(), stream.size(), back.data(), back.size(), &backSize) != TOVRA_OK ||
      backSize != size || back != simple)
    std::abort();

  for (int level = 1; level <= 3; ++level)
    if (Compress(data, size, level).size() < stream.size()) std::abort();

  core::EncodeOptions options;
  options.level = TOVRA_LEVEL_OPTIMAL;
  options.threads = 1 + static_cast<int>(pick % 4);
  options.jobSize = 64 + static_cast<int32_t>(pick / 4) * 400;
  const auto n = static_cast<int32_t>(size);
  detail::Window window(n, data);
  std::vector<uint8_t> payload;
  detail::TokenSink sink{Take, &payload};
  std::vector<uint8_t> buffer(static_cast<size_t>(core::kSinkBufferSize));
  detail::TokenWriter writer(buffer.data(), &sink);
  core::EncodeOptimal(window, options, writer);
  writer.EndBlock();
  if (payload.size() + kHeaderSize != stream.size() ||
      (!payload.empty() && std::memcmp(payload.data(), stream.data() + kHeaderSize, payload.size()) != 0))
    std::abort();

  if (size <= 48 && static_cast<int64_t>(stream.size()) - kHeaderSize != test::SmallestPayload(data, size))
    std::abort();
  return 0;
}
