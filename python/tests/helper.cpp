// The C library's own answers for the Python module's tests, and the
// bench's inputs:
//   tovra_python_test_helper corpus SHAPE SIZE SEED   the generator's bytes
//   tovra_python_test_helper compress LEVEL           stdin by tovra_compress
//   tovra_python_test_helper version                  tovra_version()
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generators.h"
#include "lib/tovra.h"

namespace {

// The result is the process's exit status. The flush is part of the check because fwrite may only
// have filled stdio's buffer, so a failed write can first show there.
int Write(const std::vector<uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0 ? 0
                                                                                                        : 1;
}

int Corpus(const char* name, size_t size, uint32_t seed) {
  using tovra::test::Shape;
  // A shape missing from this list cannot be asked for by name; it ends in status 2, apart from
  // Write's 1.
  for (Shape shape : {Shape::Text, Shape::Binary, Shape::Random, Shape::Zeros, Shape::Run, Shape::Alphabet2,
                      Shape::Alphabet4, Shape::Periodic17, Shape::Repeat17, Shape::Xml, Shape::LongPeriod}) {
    if (std::strcmp(tovra::test::ShapeName(shape), name) == 0)
      return Write(tovra::test::Generate(shape, size, seed));
  }
  std::fprintf(stderr, "no shape %s\n", name);
  return 2;
}

int Compress(int level) {
  std::vector<uint8_t> in;
  uint8_t piece[1 << 16];
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, stdin)) > 0;)
    in.insert(in.end(), piece, piece + got);
  // One byte above the bound, as in the C API tests that have the stream made in place; empty
  // input gets 4 + 1 = 5 bytes.
  std::vector<uint8_t> out(tovra_compress_bound(in.size()) + 1);
  size_t made = 0;
  const tovra_status status = tovra_compress(in.data(), in.size(), out.data(), out.size(), &made, level);
  if (status != TOVRA_OK) {
    std::fprintf(stderr, "%s\n", tovra_status_name(status));
    return 1;
  }
  // Cuts the worst-case buffer to the stream's real length, so its unused tail is not written out.
  out.resize(made);
  return Write(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "corpus" && argc == 5)
    return Corpus(argv[2], std::strtoul(argv[3], nullptr, 10),
                  static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  // The level is not checked here: 5, say, is refused by tovra_compress, and Compress prints the
  // status name and returns 1.
  if (command == "compress" && argc == 3) return Compress(std::atoi(argv[2]));
  // puts is negative on failure, so the comparison gives 0 for success and 1 for failure.
  if (command == "version" && argc == 2) return std::puts(tovra_version()) < 0;
  std::fprintf(stderr, "usage: %s corpus SHAPE SIZE SEED | compress LEVEL | version\n", argv[0]);
  return 2;
}
