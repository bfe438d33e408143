// Decoding a stream pushed in pieces. The data is decoded into a buffer
// that keeps the last 4096 bytes of data (the most a reference reaches
// back) in front of what is still to be handed out, and handed out into
// the caller's room. Whole groups are decoded as in memory (decode_groups.h)
// while a group's bytes and its data's room are there; the rest goes a
// token at a time, and a token cut by the end of a piece waits, as the
// state of its step (a flag byte read, a reference's first byte), for the
// next. Invariant: input is taken only while the data not yet handed out
// fits in the caller's room, but for the one token that takes the last of
// it, so what the decoder holds stays under a group's data.
#include "lib/decode/push_decoder.h"

#include <algorithm>
#include <cstring>

namespace tovra::core {

using namespace groups;

namespace {

// What decoding a whole group reads: a flag byte, eight references, and 8
// bytes more that a copy of literals may read.
constexpr int64_t kWholeGroup = 1 + 8 * 2 + 8;

}  // namespace

PushDecoder::PushDecoder(const Progress& progress, Header header)
    : progress_(progress),
      header_(header),
      wide_(!progress && WideGroupsRun()),
      out_(new uint8_t[static_cast<size_t>(kBufferSize)]) {
  Restart();
}

void PushDecoder::Restart() {
  std::memset(out_.get(), 0, static_cast<size_t>(kHistory));
  written_ = handed_ = kHistory;
  moved_ = 0;
  run_ = Run{};
  taken_ = seen_ = 0;
  headerValue_ = 0;
  headerBytes_ = 0;
  flags_ = 0;
  bits_ = 0;
  midStep_ = half_ = false;
}

void PushDecoder::Report(int64_t position) {
  if (progress_ && (position & (kProgressStep - 1)) == 0)
    progress_(static_cast<int32_t>(position), static_cast<int32_t>(seen_));
}

bool PushDecoder::Step(const uint8_t* src, size_t size, size_t* at) {
  size_t i = *at;
  if (!midStep_) {
    if (i == size) return false;
    // A step starts at its flag byte, where a group starts, as in memory.
    Report(taken_);
    midStep_ = true;
    if (bits_ == 0) {
      flags_ = src[i++];
      ++taken_;
      bits_ = 8;
    }
  }
  if (flags_ & 1u) {
    if (i == size) {
      *at = i;
      return false;
    }
    out_[static_cast<size_t>(written_++)] = src[i++];
    ++taken_;
  } else {
    if (!half_) {
      if (i == size) {
        *at = i;
        return false;
      }
      first_ = src[i++];
      ++taken_;
      half_ = true;
    }
    if (i == size) {
      *at = i;
      return false;
    }
    const uint8_t bytes[2] = {first_, src[i++]};
    ++taken_;
    half_ = false;
    const Reference r = ReadReference(bytes, written_);
    CopyRun(out_.get(), written_, r.distance, r.length);
    written_ += r.length;
  }
  flags_ >>= 1;
  --bits_;
  midStep_ = false;
  *at = i;
  return true;
}

void PushDecoder::Decode(const uint8_t* src, size_t size, size_t* at, int64_t limit) {
  uint8_t* out = out_.get();
  while (written_ < limit) {
    if (bits_ == 0 && !midStep_) {
      const uint8_t* ip = src + *at;
      const uint8_t* const start = ip;
      const uint8_t* const end = src + size;
      // Eight tokens at a time where the machine can, without progress
      // reports to make; the rest group by group.
      if (wide_) DecodeWideGroups(ip, end, end, out, written_, limit - kGroupData);
      while (end - ip >= kWholeGroup && limit - written_ >= kGroupData) {
        // A group that holds a step at a multiple of 1024 bytes of the
        // stream goes step by step, where progress is reported.
        const int64_t position = taken_ + (ip - start);
        if (progress_ && ((position - 1) >> 10) != ((position + kGroupBytes[*ip] - 1) >> 10)) break;
        DecodeGroup(ip, out, written_, run_);
      }
      taken_ += ip - start;
      *at = static_cast<size_t>(ip - src);
      if (written_ >= limit) break;
    }
    if (!Step(src, size, at)) break;
  }
}

void PushDecoder::MakeRoom() {
  if (written_ - kHistory < kPiece / 2) return;
  // By a multiple of 4096, keeping a whole history and what is held.
  const int64_t shift = std::min(handed_, written_ - kHistory) & ~(kHistory - 1);
  std::memmove(out_.get(), out_.get() + shift, static_cast<size_t>(written_ - shift));
  written_ -= shift;
  handed_ -= shift;
  moved_ += shift;
  run_ = Run{};  // its indices have moved
}

void PushDecoder::HandOut(uint8_t* dst, size_t capacity, size_t* made) {
  const auto n = static_cast<size_t>(std::min<int64_t>(Held(), static_cast<int64_t>(capacity - *made)));
  if (n == 0) return;
  std::memcpy(dst + *made, out_.get() + handed_, n);
  handed_ += static_cast<int64_t>(n);
  *made += n;
}

tovra_status PushDecoder::Push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                               size_t* made) {
  *used = 0;
  *made = 0;
  if (state_ == State::Finishing) return TOVRA_ERROR_ARGUMENT;
  if (state_ == State::Ended) Restart();
  state_ = State::Streaming;
  // Stream bytes past the format's limit are not taken.
  const auto n =
      static_cast<size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(kLargestStream - taken_)));
  seen_ = std::max(seen_, taken_ + static_cast<int64_t>(n));
  size_t i = 0;
  HandOut(dst, capacity, made);
  while (*made < capacity) {
    for (; headerBytes_ < kHeaderSize && i < n; ++headerBytes_, ++taken_)
      headerValue_ |= uint32_t{src[i++]} << (8 * headerBytes_);
    if (headerBytes_ < kHeaderSize) break;
    MakeRoom();
    const size_t before = i;
    const int64_t wrote = written_;
    const int64_t room = std::min(static_cast<int64_t>(std::min<size_t>(capacity - *made, kPiece)),
                                  kHistory + kPiece - written_);
    Decode(src, n, &i, written_ + room);
    if (Decoded() > kLargestStream) {
      Restart();
      state_ = State::Fresh;
      *used = i;
      return TOVRA_ERROR_TOO_LARGE;
    }
    HandOut(dst, capacity, made);
    if (i == before && written_ == wrote) break;  // the input is all taken
  }
  *used = i;
  if (i == n && n < size && *made < capacity) {
    Restart();
    state_ = State::Fresh;
    return TOVRA_ERROR_TOO_LARGE;
  }
  return TOVRA_OK;
}

tovra_status PushDecoder::Finish(uint8_t* dst, size_t capacity, size_t* made) {
  *made = 0;
  if (state_ == State::Ended) return TOVRA_OK;
  if (state_ != State::Finishing) {
    // Ended inside a token (right after a flag byte, or inside a
    // reference), or cut short.
    if (midStep_ || (header_ == Header::Read && CutShort(headerValue_, taken_, Decoded()))) {
      Restart();
      state_ = State::Fresh;
      return TOVRA_ERROR_TRUNCATED;
    }
    state_ = State::Finishing;
  }
  HandOut(dst, capacity, made);
  if (Held() > 0) return TOVRA_OK;
  state_ = State::Ended;
  if (progress_) progress_(static_cast<int32_t>(taken_), static_cast<int32_t>(taken_));
  return TOVRA_OK;
}

}  // namespace tovra::core
