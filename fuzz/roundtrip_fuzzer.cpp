// decode(encode(x)) == x at all four levels; on small inputs the indexed
// search must give the reference strategy's stream byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/module.h"
#include "per_token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  const tovra::MatchFinder levels[] = {tovra::FindMatchNone, tovra::FindMatch8, tovra::FindMatch16,
                                       tovra::FindMatch32};
  const int32_t n = static_cast<int32_t>(size);
  // The reference scan is slow: it checks one searching level per input,
  // picked by the first byte.
  const tovra::MatchFinder checked = size > 0 ? levels[1 + data[0] % 3] : nullptr;
  for (tovra::MatchFinder level : levels) {
    tovra::CodecOptions options;
    options.strategy = level;
    auto packed = tovra::Compress(data, n, options);
    auto back = tovra::Decompress(*packed, tovra::CodecOptions{});
    if (back->Size() != n || (n > 0 && std::memcmp(back->Memory(), data, size) != 0)) std::abort();
    if (level == checked && size <= 128) {
      options.strategy = tovra::test::CalledPerToken(level);
      auto reference = tovra::Compress(data, n, options);
      if (reference->Size() != packed->Size() ||
          std::memcmp(reference->Memory(), packed->Memory(), static_cast<size_t>(packed->Size())) != 0)
        std::abort();
    }
  }
  return 0;
}
