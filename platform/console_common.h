// The buffering of the text channel, shared by both systems' consoles.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovra::console::detail {

// Writes all bytes to the standard output; returns 0 or an error code for
// EInOutError.
int WriteOut(const char* data, size_t size);
bool OutputIsTerminal();

class Channel {
 public:
  static constexpr size_t kPiece = 128;
  void Write(std::string_view text);
  void Flush();
  bool terminal = false;

 private:
  char buffer_[kPiece];
  size_t used_ = 0;
};

Channel& TheChannel();

}  // namespace tovra::console::detail
