// decode(encode(x)) == x at all four levels; on small inputs the indexed
// search must give the reference strategy's stream byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/tovra.h"

namespace {

const tovra::MatchFinder kLevels[] = {tovra::FindMatchNone, tovra::FindMatch8, tovra::FindMatch16,
                                      tovra::FindMatch32};

// Compresses, checks that the stream decodes to the input, returns it.
std::unique_ptr<tovra::TMemoryStream> RoundTrip(const uint8_t* data, int32_t n,
                                                const tovra::CodecOptions& options) {
  auto packed = tovra::Compress(data, n, options);
  auto back = tovra::Decompress(*packed, tovra::CodecOptions{});
  if (back->Size() != n || (n > 0 && std::memcmp(back->Memory(), data, static_cast<size_t>(n)) != 0))
    std::abort();
  return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  tovra::CodecOptions options;
  // One input in 64 is tiled to a long one in a buffer of just that size:
  // an input that long is read in place, and its last stretches, where
  // that stops (for literals, at 295040 bytes the last stretch read in
  // place ends at the last byte), must read nothing past its end.
  if (size > 1 && (data[0] & 0xFC) == 0xFC) {
    const size_t longSize = 294912 + ((size_t{data[1]} << 1) | (size % 2));
    std::unique_ptr<uint8_t[]> tiled(new uint8_t[longSize]);
    for (size_t i = 0; i < longSize; ++i) tiled[i] = data[i % size];
    for (tovra::MatchFinder level : kLevels) {
      options.strategy = level;
      RoundTrip(tiled.get(), static_cast<int32_t>(longSize), options);
    }
    return 0;
  }
  const int32_t n = static_cast<int32_t>(size);
  // The reference scan is slow: it checks one searching level per input,
  // picked by the first byte.
  const tovra::MatchFinder checked = size > 0 ? kLevels[1 + data[0] % 3] : nullptr;
  for (tovra::MatchFinder level : kLevels) {
    options.strategy = level;
    options.fastSearch = true;
    auto packed = RoundTrip(data, n, options);
    if (level == checked && size <= 128) {
      options.fastSearch = false;
      auto reference = tovra::Compress(data, n, options);
      if (reference->Size() != packed->Size() ||
          std::memcmp(reference->Memory(), packed->Memory(), static_cast<size_t>(packed->Size())) != 0)
        std::abort();
    }
  }
  return 0;
}
