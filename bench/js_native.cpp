// The native library's side of bench/js_bench.mjs: one input's compression
// and decompression at one level, on this thread, wall time per call, best
// of N rounds, printed as JSON seconds:
//
//   tovra_js_native_bench FILE LEVEL ROUNDS
//
// compress: tovra_compress into a buffer used again; decompress:
// tovra_decompressed_size and tovra_decompress into a buffer used again (a
// buffer malloc'd for each call gives the same figures: the allocator hands
// the freed one back).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "lib/tovra.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best time per call of `rounds` rounds, each of as many calls as take
// 20 ms (one at least), after one call that warms the caches.
template <typename Call>
double Best(int rounds, Call call) {
  const auto seconds = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto start = Clock::now();
  call();
  const long calls = std::max(1L, static_cast<long>(0.02 / std::max(seconds(start), 1e-9)));
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    for (long c = 0; c < calls; ++c) call();
    best = std::min(best, seconds(start) / static_cast<double>(calls));
  }
  return best;
}

void Check(tovra_status status) {
  if (status == TOVRA_OK) return;
  std::fprintf(stderr, "%s\n", tovra_status_name(status));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE LEVEL ROUNDS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int level = std::atoi(argv[2]);
  const int rounds = std::max(1, std::atoi(argv[3]));
  std::vector<unsigned char> stream(tovra_compress_bound(data.size()) + 1);
  std::vector<unsigned char> back(data.size());
  size_t made = 0;
  const double compress = Best(rounds, [&] {
    Check(tovra_compress(data.data(), data.size(), stream.data(), stream.size(), &made, level));
  });
  const double decompress = Best(rounds, [&] {
    size_t size = 0, got = 0;
    Check(tovra_decompressed_size(stream.data(), made, &size));
    Check(tovra_decompress(stream.data(), made, back.data(), back.size(), &got));
  });
  std::printf("{\"size\":%zu,\"stream\":%zu,\"compress\":%.9f,\"decompress\":%.9f}\n", data.size(), made,
              compress, decompress);
  return 0;
}
