// The C++ wrapper from C++17: a file compressed through tovra::Compressor,
// streamed back through callables, its levels told, and a failure caught
// as tovra::Error:
//
//   tovra_cpp17 INPUT
//
// exits with 0 when the round trips hold.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tovra.hpp>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    tovra::Compressor compressor;
    tovra::Options options;
    options.threads(2);
    const std::vector<std::byte> packed = compressor.compress(data, 3, &options);

    size_t at = 0;
    std::vector<char> back;
    const size_t size = tovra::decompress_stream(
        [&](void* buffer, size_t n) {
          n = std::min(n, packed.size() - at);
          std::memcpy(buffer, packed.data() + at, n);
          at += n;
          return static_cast<std::ptrdiff_t>(n);
        },
        packed.size(),
        [&](const void* bytes, size_t n) {
          back.insert(back.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + n);
        });
    if (size != data.size() || back != data) {
      std::fprintf(stderr, "the round trip changed the data\n");
      return 1;
    }
    std::printf("tovra %s from C++17: %zu bytes -> %zu at level 3, levels 0x%X; ", tovra::version(),
                data.size(), packed.size(), tovra::stream_levels(packed));
    // The header and a flag byte with no token after it.
    const std::vector<std::byte> cut(
        packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(5, packed.size())));
    tovra::decompress(cut);
    std::printf("a stream cut short was taken\n");
    return packed.size() <= 5 ? 0 : 1;
  } catch (const tovra::Error& e) {
    std::printf("a stream cut short: %s\n", e.name());
    return e.status() == TOVRA_ERROR_TRUNCATED ? 0 : 1;
  }
}
