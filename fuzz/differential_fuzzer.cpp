// The indexed finder against the reference scan on long inputs that a
// short fuzz input describes: its bytes are commands that append literal
// bytes, repeat the last few bytes (runs of a short unit, across the 32 KiB
// blocks of the search), copy from up to two windows back, append zero
// bytes or random bytes over a small alphabet (on which the search keeps
// its middle rung, from the second block on), or change the last byte.
// One searching level per input, picked by its first byte. The round-trip
// fuzzer checks the reference only on inputs of up to 128 bytes, as it
// takes each byte as it comes; built this way, a long input costs the
// reference scan little where it is made of runs, whose first candidate
// mostly scores 18 (about 40 inputs a second with the sanitizers).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "built_input.h"
#include "codec/module.h"
#include "per_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const tovra::MatchFinder levels[] = {tovra::FindMatch8, tovra::FindMatch16, tovra::FindMatch32};
  const std::vector<uint8_t> in = fuzz::Build(data, size);
  tovra::CodecOptions options;
  options.strategy = levels[data[0] % 3];
  const auto fast = tovra::Compress(in.data(), static_cast<int32_t>(in.size()), options);
  options.strategy = tovra::test::CalledPerToken(options.strategy);
  const auto reference = tovra::Compress(in.data(), static_cast<int32_t>(in.size()), options);
  if (fast->Size() != reference->Size() ||
      std::memcmp(fast->Memory(), reference->Memory(), static_cast<size_t>(fast->Size())) != 0)
    std::abort();
  return 0;
}
