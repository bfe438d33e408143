// tovra for C++: the C API with spans and vectors, and failures as
// exceptions. Header only, C++20.
#ifndef TOVRA_HPP
#define TOVRA_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "tovra.h"

namespace tovra {

class Error : public std::runtime_error {
 public:
  explicit Error(tovra_status status)
      : std::runtime_error(tovra_status_string(status)), status_(status) {}
  tovra_status status() const noexcept { return status_; }

 private:
  tovra_status status_;
};

inline void Check(tovra_status status) {
  if (status != TOVRA_OK) throw Error(status);
}

// The stream for `data` at `level` (0..3; 2 is the tool's default).
inline std::vector<std::byte> compress(std::span<const std::byte> data, int level = 2) {
  std::vector<std::byte> out(tovra_compress_bound(data.size()) + 1);
  size_t size = 0;
  Check(tovra_compress(data.data(), data.size(), out.data(), out.size(), &size, level));
  out.resize(size);
  return out;
}

// The data that `stream` holds.
inline std::vector<std::byte> decompress(std::span<const std::byte> stream) {
  size_t size = 0;
  Check(tovra_decompressed_size(stream.data(), stream.size(), &size));
  std::vector<std::byte> out(size);
  Check(tovra_decompress(stream.data(), stream.size(), out.data(), out.size(), &size));
  out.resize(size);
  return out;
}

}  // namespace tovra

#endif  // TOVRA_HPP
