// A decoder that the caller pushes a stream's bytes into, in pieces of
// any size, and that writes the data into the caller's room as it goes,
// taking input only as far as that room allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/core.h"
#include "lib/decode/decode_groups.h"
#include "lib/decode/wide_groups.h"

namespace tovra::core {

class PushDecoder {
 public:
  // std::bad_alloc when its memory cannot be had.
  PushDecoder(const Progress& progress, Header header);

  // The next bytes of the stream: *used of them taken, *made bytes of data
  // written into dst (see tovra_decoder_push).
  tovra_status Push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                    size_t* made);
  // The stream's end (see tovra_decoder_finish).
  tovra_status Finish(uint8_t* dst, size_t capacity, size_t* made);

 private:
  enum class State { Fresh, Streaming, Finishing, Ended };

  // A new stream: no data before it (its history all zero bytes).
  void Restart();
  // Tokens from src[*at..size) into the buffer until the data reaches
  // `limit` (an index in it, a token's data past it aside) or the input
  // runs out.
  void Decode(const uint8_t* src, size_t size, size_t* at, int64_t limit);
  // One token, or a flag byte and its first token, as far as the input
  // goes; false where it needs more.
  bool Step(const uint8_t* src, size_t size, size_t* at);
  // Data not yet handed out into dst, as much as fits.
  void HandOut(uint8_t* dst, size_t capacity, size_t* made);
  // Moves the history to the front, so that a whole piece has room.
  void MakeRoom();
  int64_t Decoded() const noexcept { return moved_ + written_ - kHistory; }
  int64_t Held() const noexcept { return written_ - handed_; }
  void Report(int64_t position);

  // The buffer: the last 4096 bytes of data (zero bytes before the data),
  // then the data not yet handed out, at indices that keep the data's
  // offset modulo 4096, as the ring positions are read.
  static constexpr int64_t kHistory = kWindowSize;
  static constexpr int64_t kPiece = 64 << 10;
  static constexpr int64_t kGroupData = 8 * kMaxMatch;
  static constexpr int64_t kBufferSize = kHistory + kPiece + kGroupData + kDecodeSlack;

  const Progress progress_;
  const Header header_;
  const bool wide_;  // whole groups eight tokens at a time (no progress to report)
  std::unique_ptr<uint8_t[]> out_;
  State state_ = State::Fresh;
  int64_t written_ = kHistory;  // the next index of data
  int64_t handed_ = kHistory;   // data before this index is handed out
  int64_t moved_ = 0;           // data moved out of the front
  groups::Run run_;
  int64_t taken_ = 0;  // stream bytes taken, header included
  int64_t seen_ = 0;   // stream bytes given so far, what progress counts against
  uint32_t headerValue_ = 0;
  int headerBytes_ = 0;
  // The group and token under way: the flag bits left (0 before a group),
  // whether a step has taken its first byte and waits for the rest, and a
  // reference's first byte.
  unsigned flags_ = 0;
  int bits_ = 0;
  bool midStep_ = false;
  bool half_ = false;
  uint8_t first_ = 0;
};

}  // namespace tovra::core
