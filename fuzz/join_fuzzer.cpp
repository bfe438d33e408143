// Parallel encoding against one thread, where the fuzzer picks the chunk
// size and the thread count as well as the data (described as for the
// differential target): the joins of the chunks' parses fall wherever it
// likes, in runs, periodic blocks and long repeats included. The first
// byte picks the level, the second and third the chunk size (19 bytes up,
// at most 512 chunks), the fourth the threads and (its top bit) whether the
// calling thread goes on alone where the parses stay out of step, as the
// encoder has it, or the joiner itself is made to join there too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "built_input.h"
#include "lib/core.h"
#include "lib/encode/joiner.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"

namespace {

void Take(void* context, const uint8_t* bytes, size_t size) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), bytes, bytes + size);
}

struct Calls {
  std::vector<int32_t> positions;
};
void Record(void* context, int32_t position, int32_t) {
  static_cast<Calls*>(context)->positions.push_back(position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovra;
  if (size < 4) return 0;
  const std::vector<uint8_t> in = fuzz::Build(data + 3, size - 3);
  const auto n = static_cast<int32_t>(in.size());
  core::EncodeOptions options;
  options.level = 1 + data[0] % 3;
  Calls one;
  options.progress = Progress{Record, &one};
  detail::Window window(n, in.data());
  std::vector<uint8_t> expected(static_cast<size_t>(core::EncodeRoom(n)));
  int64_t expectedSize = 0;
  if (core::Encode(window, options, expected.data(), &expectedSize) != TOVRA_OK) std::abort();

  Calls many;
  options.progress = Progress{Record, &many};
  // At most 512 chunks: each warms its search up on the window before it,
  // which makes many more of them slow without making joins any stranger.
  const int32_t chunk = std::max(19 + (data[1] << 8 | data[2]) % 8192, n / 512);
  options.jobSize = chunk;
  options.threads = 2 + data[3] % 7;
  core::ParallelInput input;
  input.data = in.data();
  std::vector<uint8_t> got(kHeaderSize, 0);
  detail::TokenSink sink{Take, &got};
  int64_t payload = 0;
  if (data[3] >= 128 || n <= chunk) {
    if (core::EncodeParallel(n, input, options, sink, &payload) != TOVRA_OK) std::abort();
  } else {
    // The joiner itself, made to join where the parses stay out of step too.
    detail::InputWindows windows(n, input);
    detail::Joiner joiner(n, windows, options, chunk, options.threads, sink, 0);
    joiner.Run();
    payload = sink.taken;
    many.positions.push_back(n);  // the encoder's final call
  }
  if (kHeaderSize + payload != expectedSize || static_cast<int64_t>(got.size()) != expectedSize ||
      std::memcmp(got.data() + kHeaderSize, expected.data() + kHeaderSize, static_cast<size_t>(payload)) != 0)
    std::abort();
  if (one.positions != many.positions) std::abort();
  return 0;
}
