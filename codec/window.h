// The encoder's window buffer: 4095 zero bytes, the input, 64 zero bytes.
// The zero bytes in front are what a reference reaching before the data
// stands for; those behind let a strategy read 24 bytes from any position.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tovra::detail {

inline constexpr int32_t kWindowFront = 4095;
inline constexpr int32_t kWindowBack = 64;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// Allocates the window for `size` input bytes with the zero bytes in place;
// the input goes at Data(). EOutOfMemory when it cannot be had.
class Window {
 public:
  explicit Window(int32_t size);
  uint8_t* Begin() const noexcept { return buffer_.get(); }
  uint8_t* Data() const noexcept { return buffer_.get() + kWindowFront; }
  int32_t Size() const noexcept { return size_; }
  void Release() noexcept { buffer_.reset(); }

 private:
  Buffer buffer_;
  int32_t size_;
};

}  // namespace tovra::detail
