// The decoder on arbitrary bytes: decoded data or a clean failure, never a
// crash, a leak or undefined behaviour. What decodes is checked against the
// byte-at-a-time decoder of the tests, with its rule for streams cut short.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/module.h"
#include "platform/errors.h"
#include "simple_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> expected;
  // A stream cut short fails as one that ends inside a token does.
  const bool complete = tovra::test::SimpleDecodeWhole(data, size, expected);
  try {
    auto out = tovra::Decompress(data, static_cast<int32_t>(size), tovra::CodecOptions{});
    if (!complete) std::abort();  // a truncated stream must fail
    if (static_cast<size_t>(out->Size()) != expected.size() ||
        (out->Size() > 0 && std::memcmp(out->Memory(), expected.data(), expected.size()) != 0))
      std::abort();
  } catch (const tovra::EReadError&) {
    if (complete) std::abort();
  }
  return 0;
}
