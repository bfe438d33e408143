#include "platform/console_common.h"

#include <cstring>

#include "platform/console.h"
#include "platform/errors.h"

namespace tovra::console {
namespace detail {

Channel& TheChannel() {
  static Channel channel;
  return channel;
}

void Channel::Flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  used_ = 0;  // a failed piece is dropped, not written again at exit
  if (int code = WriteOut(buffer_, n)) throw EInOutError(code);
}

void Channel::Write(std::string_view text) {
  if (terminal) {
    if (text.empty()) return;
    if (int code = WriteOut(text.data(), text.size())) throw EInOutError(code);
    return;
  }
  // Fewer than kPiece bytes are held here, so each pass copies something: with 100 held, 200 more
  // go in as 28, 128 and 44, with two flushes.
  while (!text.empty()) {
    const size_t n = std::min(text.size(), kPiece - used_);
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
    if (used_ == kPiece) Flush();
  }
}

}  // namespace detail

std::string Printable(std::string_view text) {
  std::string shown(text);
  // Without the cast, bytes from 0x80 on would be negative where char is signed, and become '?'.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

void Write(std::string_view text) { detail::TheChannel().Write(text); }
void Flush() { detail::TheChannel().Flush(); }

}  // namespace tovra::console
