// Tokens kept apart from their groups: the tokens' bytes one after another,
// and one bit per token (set for a literal). A parse of part of the input
// is recorded so before it is known where in the global count of tokens,
// and so in which group, its first token falls; GroupWriter then lays the
// tokens out in groups of eight under their flag bytes, as TokenWriter
// does in one pass.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/encode/token_writer.h"
#include "lib/format.h"

namespace tovra::detail {

// One token of a list: its index, where its bytes start, and the window
// index where it starts.
struct TokenCursor {
  int64_t token = 0;
  int64_t byte = 0;
  int32_t position = 0;
};

// An array that is not cleared: only what is written of it is ever
// touched, so the system never has to supply the pages a parse leaves
// unused (most of them, where the data compresses well).
template <typename T>
class UnclearedArray {
 public:
  // At least n elements; grown only, and what it held is lost.
  void AtLeast(size_t n) {
    if (n <= size_) return;
    data_.reset(new T[n]);
    size_ = n;
  }
  size_t size() const { return size_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

struct TokenList {
  // Empty, with room for `positions` bytes of input (every token a
  // literal) and the 16 bytes a group's copy may read past the last.
  void Reserve(int64_t positions) {
    tokens = 0;
    size = 0;
    // Grown only: a list used again keeps its memory.
    bytes.AtLeast(static_cast<size_t>(positions + 32));
    literalBits.AtLeast(static_cast<size_t>(positions / 64 + 3));
  }

  UnclearedArray<uint8_t> bytes;
  UnclearedArray<uint64_t> literalBits;
  int64_t tokens = 0;
  int64_t size = 0;  // bytes used

  bool IsLiteral(int64_t token) const {
    return (literalBits[static_cast<size_t>(token >> 6)] >> (token & 63)) & 1;
  }
  // The input bytes the token at the cursor covers.
  int32_t Length(const TokenCursor& at) const {
    return IsLiteral(at.token) ? 1 : (bytes[static_cast<size_t>(at.byte + 1)] & 0x0F) + kLengthBias;
  }
  void Advance(TokenCursor& at) const {
    const bool literal = IsLiteral(at.token);
    at.position += literal ? 1 : (bytes[static_cast<size_t>(at.byte + 1)] & 0x0F) + kLengthBias;
    at.byte += literal ? 1 : 2;
    ++at.token;
  }
  // The literal bits of tokens [token, token + 8), low bit first.
  uint8_t Flags8(int64_t token) const {
    const auto word = static_cast<size_t>(token >> 6);
    const int shift = static_cast<int>(token & 63);
    uint64_t bits = literalBits[word] >> shift;
    if (shift > 56) bits |= literalBits[word + 1] << (64 - shift);
    return static_cast<uint8_t>(bits);
  }
};

// Records a parse into a TokenList, with the calls the token loop makes of
// a TokenWriter. The list must have room for the positions parsed.
class TokenRecorder {
 public:
  explicit TokenRecorder(TokenList& list)
      : list_(&list),
        bytes_(list.bytes.data()),
        bits_(list.literalBits.data()),
        tokens_(list.tokens),
        size_(list.size) {
    word_ = (tokens_ & 63) != 0 ? bits_[tokens_ >> 6] : 0;
  }

  void Literal(uint8_t byte) {
    word_ |= uint64_t{1} << (tokens_ & 63);
    bytes_[size_++] = byte;
    Next();
  }
  void Reference(int32_t position, int32_t distance, int32_t length) {
    const uint16_t v = TokenWriter::RingValue(position, distance);
    bytes_[size_] = static_cast<uint8_t>(v & 0xFF);
    bytes_[size_ + 1] = static_cast<uint8_t>(((v & 0x0F00) >> 4) | ((length - kLengthBias) & 0x0F));
    size_ += 2;
    Next();
  }
  void References18(int32_t position, int32_t distance, int32_t count) {
    for (; count > 0; --count, position += kMaxMatch) Reference(position, distance, kMaxMatch);
  }
  void EndToken(bool) {}
  void EndStretch() {}

  // Stores what is still in registers; the recorder may go on afterwards.
  void Finish() {
    bits_[tokens_ >> 6] = word_;
    list_->tokens = tokens_;
    list_->size = size_;
  }

 private:
  void Next() {
    if ((++tokens_ & 63) == 0) {
      bits_[(tokens_ >> 6) - 1] = word_;
      word_ = 0;
    }
  }

  TokenList* list_;
  uint8_t* bytes_;
  uint64_t* bits_;
  int64_t tokens_;
  int64_t size_;
  uint64_t word_;
};

// The bytes of a group's tokens, by its flag byte: one per literal, two
// per reference.
inline constexpr auto kGroupTokenBytes = [] {
  struct Table {
    uint8_t n[256];
    constexpr uint8_t operator[](unsigned f) const { return n[f]; }
  } t{};
  for (unsigned f = 0; f < 256; ++f) t.n[f] = static_cast<uint8_t>(16 - std::popcount(f));
  return t;
}();

// Lays tokens of lists out in groups, in the order they are appended, and
// hands the payload to a sink through a buffer of kBuffer bytes.
class GroupWriter {
 public:
  static constexpr size_t kBuffer = 256 << 10;

  explicit GroupWriter(TokenSink& sink) : sink_(sink), buffer_(kBuffer + 64) {}

  // Tokens [from, to) of the list.
  void Append(const TokenList& list, const TokenCursor& from, const TokenCursor& to) {
    int64_t t = from.token;
    int64_t b = from.byte;
    const uint8_t* bytes = list.bytes.data();
    // Fill the open group first.
    while (open_ != 0 && t < to.token) {
      b += AddToOpenGroup(list, t++, bytes + b);
      if (open_ == 8) CloseGroup();
    }
    // Whole groups straight from the list: a flag byte, then their bytes
    // (one per literal, two per reference), copied 16 at a time.
    while (to.token - t >= 8) {
      if (used_ + 17 > kBuffer) Flush();
      const uint8_t flags = list.Flags8(t);
      const int n = kGroupTokenBytes[flags];
      uint8_t* out = buffer_.data() + used_;
      out[0] = flags;
      std::memcpy(out + 1, bytes + b, 16);
      used_ += static_cast<size_t>(n) + 1;
      b += n;
      t += 8;
    }
    // The rest opens a group.
    for (; t < to.token; ++t) b += AddToOpenGroup(list, t, bytes + b);
  }

  // After the last token: its group is closed, and all goes to the sink.
  void Finish() {
    if (open_ != 0) CloseGroup();
    Flush();
  }

 private:
  // Token t of the list, whose bytes are at `bytes`, into the open group;
  // returns how many bytes it has.
  int AddToOpenGroup(const TokenList& list, int64_t t, const uint8_t* bytes) {
    const bool literal = list.IsLiteral(t);
    if (literal) flags_ |= static_cast<uint8_t>(1u << open_);
    const int n = literal ? 1 : 2;
    std::memcpy(group_ + groupSize_, bytes, 2);
    groupSize_ += n;
    ++open_;
    return n;
  }

  void CloseGroup() {
    if (used_ + 17 > kBuffer) Flush();
    buffer_[used_] = flags_;
    std::memcpy(buffer_.data() + used_ + 1, group_, static_cast<size_t>(groupSize_));
    used_ += static_cast<size_t>(groupSize_) + 1;
    flags_ = 0;
    open_ = 0;
    groupSize_ = 0;
  }
  void Flush() {
    if (used_ == 0) return;
    sink_.take(sink_.context, buffer_.data(), used_);
    sink_.taken += static_cast<int64_t>(used_);
    used_ = 0;
  }

  TokenSink& sink_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint8_t group_[18] = {};
  int groupSize_ = 0;
  int open_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace tovra::detail
