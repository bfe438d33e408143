// Lays tokens out as the format wants them: a flag byte, then up to eight
// tokens, bit k of the flag byte set for a literal in slot k. A group is
// closed after its eighth token or after the token that uses up the input,
// so no group is empty and the stream never ends with a flag byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "lib/format.h"

// A 16-bit lane of a group of references is stored low byte first.
static_assert(std::endian::native == std::endian::little);

namespace tovra::detail {

// Where a stream that is written as it is made goes: the settled bytes of
// each block are handed over, and the writer starts again at the front of
// its buffer with the group still open.
struct TokenSink {
  void (*take)(void* context, const uint8_t* bytes, size_t size);
  void* context;
  int64_t taken = 0;
};

class TokenWriter {
 public:
  // out must have room for n + n/8 + 1 bytes for an input of n bytes, or,
  // with a sink, for the tokens of one block and the group left open.
  explicit TokenWriter(uint8_t* out, TokenSink* sink = nullptr) : out_(out), sink_(sink) {}

  // At the end of a block: the closed groups go to the sink, if any.
  void EndBlock() {
    if (sink_ == nullptr || flagSlot_ == 0) return;
    sink_->take(sink_->context, out_, flagSlot_);
    sink_->taken += static_cast<int64_t>(flagSlot_);
    std::memmove(out_, out_ + flagSlot_, write_ - flagSlot_);
    write_ -= flagSlot_;
    flagSlot_ = 0;
  }

  void Literal(uint8_t byte) {
    flags_ |= static_cast<uint8_t>(1u << tokenIndex_);
    out_[write_++] = byte;
    ++tokenIndex_;
  }

  // Eight literals as one closed group; only at the start of a group.
  void LiteralGroup(const uint8_t* bytes) {
    out_[flagSlot_] = 0xFF;
    std::memcpy(out_ + write_, bytes, 8);
    flagSlot_ = write_ + 8;
    write_ += 9;
  }

  // (P - 18 - D) modulo 65536 for a reference at input offset P reaching
  // D back; its low 12 bits are the ring position of the copy source, also
  // when it lies before the data.
  static uint16_t RingValue(int32_t position, int32_t distance) {
    return static_cast<uint16_t>(static_cast<uint32_t>(position) - kOffsetBias -
                                 (static_cast<uint32_t>(distance) | 0xF000u));
  }

  // position: offset of the token's first byte into the input.
  void Reference(int32_t position, int32_t distance, int32_t length) {
    const uint16_t v = RingValue(position, distance);
    out_[write_++] = static_cast<uint8_t>(v & 0xFF);
    out_[write_++] = static_cast<uint8_t>(((v & 0x0F00) >> 4) | ((length - kLengthBias) & 0x0F));
    ++tokenIndex_;
  }

  // `count` references of 18 bytes at one distance, the first at `position`,
  // each the next one's start; none of them may use up the input. The same
  // bytes as Reference and EndToken for each, whole groups at a time.
  void References18(int32_t position, int32_t distance, int32_t count) {
    for (; count > 0 && tokenIndex_ != 0; --count, position += kMaxMatch) {
      Reference(position, distance, kMaxMatch);
      EndToken(false);
    }
    if (count >= 8) {
      // A group's eight tokens in 16-bit lanes, each a reference's two
      // bytes: the ring value's low byte, then its bits 8..11 over the
      // length field. From one group to the next the ring value grows by
      // 8 * 18: added to a lane whole, a carry out of the low byte passes
      // through the length field (all ones) into bits 8..11 of the value,
      // as it should, and the length field is set again: one add per group
      // instead of eight ring values.
      using Lanes = uint16_t __attribute__((vector_size(16)));
      constexpr uint16_t kLength = (kMaxMatch - kLengthBias) << 8;
      Lanes lanes;
      for (int k = 0; k < 8; ++k) {
        const uint16_t v = RingValue(position + k * kMaxMatch, distance);
        lanes[k] = static_cast<uint16_t>((v & 0x00FF) | ((v << 4) & 0xF000) | kLength);
      }
      uint8_t* const out = out_;
      size_t slot = flagSlot_;
      for (; count >= 8; count -= 8) {
        out[slot] = 0;
        std::memcpy(out + slot + 1, &lanes, sizeof lanes);
        lanes = (lanes + static_cast<uint16_t>(8 * kMaxMatch)) | kLength;
        slot += 17;
        position += 8 * kMaxMatch;
      }
      flagSlot_ = slot;
      write_ = slot + 1;
    }
    for (; count > 0; --count, position += kMaxMatch) {
      Reference(position, distance, kMaxMatch);
      EndToken(false);
    }
  }

  // Called after every token; `inputDone` when it used up the input.
  void EndToken(bool inputDone) {
    if (tokenIndex_ == 8 || inputDone) {
      out_[flagSlot_] = flags_;
      flagSlot_ = write_++;
      flags_ = 0;
      tokenIndex_ = 0;
    }
  }

  // Bytes of payload written, those handed to the sink included: the slot
  // reserved after the last closed group is not part of it.
  int64_t PayloadSize() const {
    return static_cast<int64_t>(flagSlot_) + (sink_ != nullptr ? sink_->taken : 0);
  }

 private:
  uint8_t* out_;
  TokenSink* sink_;
  size_t flagSlot_ = 0;
  size_t write_ = 1;
  uint8_t flags_ = 0;
  int tokenIndex_ = 0;
};

}  // namespace tovra::detail
