// The decoded size of a stream, found without writing it: the sum, over
// its groups, of what each decodes to, which its flag byte and its
// references' length nibbles tell (GroupOutput).
//
// Each step of the walk from group to group waits for the flag byte it
// lands on, so a long payload is walked by four walkers at once: one from
// the start, the others from guessed offsets a quarter, a half and three
// quarters in. A walker that starts off a group's start reads some token
// byte as a flag byte, but falls onto the stream's true chain of groups
// within a few steps as a rule, and walks that chain from there on.
//
// Invariant: a walker's sum counts only from a position that the chain
// followed from the start reaches and that walker recorded: from there on
// the two walk the same groups, so the chain's sum to the walker's end is
// the walker's less what it had summed by then. Where the chain meets no
// recorded position, it walks that walker's part alone, so the result
// never rests on a guess.
#include <cstdint>

#include "lib/core.h"
#include "lib/decode/decode_groups.h"
#include "lib/format.h"

namespace tovra::core {
namespace {

using groups::GroupOutput;
using groups::kGroupBytes;

constexpr int kWalkers = 4;
// Steps each guessing walker records: a walker fell onto the true chain
// within 9 steps at the median, 60 at the 99th percentile and 180 at the
// most, in 20000 trials from random offsets of streams of text and of
// executables.
constexpr int kRecorded = 256;
// Payloads shorter than this are walked by one walker (each walker's part
// then holds its recorded steps many times over).
constexpr int64_t kWalkersFrom = 64 << 10;

struct Walk {
  int64_t at;
  int64_t sum = 0;
};

inline void Step(const uint8_t* in, Walk& w) {
  w.sum += GroupOutput(in + w.at);
  w.at += kGroupBytes[in[w.at]];
}

// The positions and sums of a guessing walker's first steps, from its start.
struct Record {
  int32_t offset[kRecorded];
  int32_t sum[kRecorded];
};

// The whole groups' sum, walking from the start while a group starts
// before `end` (whose 17 bytes are then readable); w.at ends at the first
// group that does not.
Walk WholeGroups(const uint8_t* in, int64_t size, int64_t end) {
  if (size < kWalkersFrom) {
    Walk w{0};
    while (w.at < end) Step(in, w);
    return w;
  }
  int64_t start[kWalkers + 1];
  for (int j = 0; j < kWalkers; ++j) start[j] = j * (size / kWalkers);
  start[kWalkers] = end;
  Walk w[kWalkers] = {{start[0]}, {start[1]}, {start[2]}, {start[3]}};
  Record record[kWalkers];
  for (int r = 0; r < kRecorded; ++r)
    for (int j = 0; j < kWalkers; ++j) {
      record[j].offset[r] = static_cast<int32_t>(w[j].at - start[j]);
      record[j].sum[r] = static_cast<int32_t>(w[j].sum);
      Step(in, w[j]);
    }
  static_assert(kWalkers == 4);
  while (w[0].at < start[1] && w[1].at < start[2] && w[2].at < start[3] && w[3].at < start[4]) {
    Step(in, w[0]);
    Step(in, w[1]);
    Step(in, w[2]);
    Step(in, w[3]);
  }
  for (int j = 0; j < kWalkers; ++j)
    while (w[j].at < start[j + 1]) Step(in, w[j]);
  // The chain from the start: walker 0's, then each next walker's from
  // the first recorded position it reaches.
  Walk chain = w[0];
  for (int j = 1; j < kWalkers; ++j) {
    int r = 0;
    for (;;) {
      while (r < kRecorded && start[j] + record[j].offset[r] < chain.at) ++r;
      if (r == kRecorded) {
        while (chain.at < start[j + 1]) Step(in, chain);
        break;
      }
      if (start[j] + record[j].offset[r] == chain.at) {
        chain.sum += w[j].sum - record[j].sum[r];
        chain.at = w[j].at;
        break;
      }
      Step(in, chain);
    }
  }
  return chain;
}

// Decoded size of the tokens that are complete in the payload, and whether
// it ends inside a token (right after a flag byte, or inside a reference).
Extent PayloadExtent(const uint8_t* in, int64_t size) {
  // Whole groups: only the references' lengths are read.
  const Walk whole = WholeGroups(in, size, size - 16);
  int64_t i = whole.at;
  int64_t out = whole.sum;
  while (i < size) {
    const unsigned flags = in[i++];
    if (i == size) return {out, true};
    for (int bit = 0; bit < 8 && i < size; ++bit) {
      if (flags & (1u << bit)) {
        ++i;
        ++out;
      } else {
        if (i + 2 > size) return {out, true};
        out += (in[i + 1] & 0x0F) + kLengthBias;
        i += 2;
      }
    }
  }
  return {out, false};
}

}  // namespace

Extent DecodedExtent(const uint8_t* stream, int64_t streamSize, Header header) noexcept {
  if (streamSize < kHeaderSize) return {};
  Extent extent = PayloadExtent(stream + kHeaderSize, streamSize - kHeaderSize);
  extent.cutShort =
      header == Header::Read && !extent.truncated && CutShort(HeaderOf(stream), streamSize, extent.size);
  return extent;
}

}  // namespace tovra::core
