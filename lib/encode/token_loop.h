// The encoder's token loop: greedy, one pass, each token decided by the
// finder's answer at its own position alone (lib/find/finder.h). The loop
// owns the walk over the input: blocks of kBlock positions, each in
// pieces with the window holding what they read, and in each piece the
// tokens, with the runs a finder can tell ahead written a group at a time.
// The writer lays the tokens out (token_writer.h) or records them
// (token_list.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "lib/find/finder.h"
#include "lib/format.h"
#include "lib/tuning.h"

namespace tovra::detail {

// Tokens are encoded in blocks of this many positions, counted from the
// input's start, each with the window holding what its searches read.
inline constexpr int32_t kBlock = tuning::kBlock;

// Holds what the searches of tokens starting in [current, stop) read: a
// whole window's history before current (a search looks back 4095 bytes,
// an index brings in positions from 4097 back, each read 8 bytes on), and
// the tokens' own bytes past stop with the zero bytes a search may read.
inline constexpr int32_t kHeldBefore = kWindowSize + 64;  // bytes before current
inline constexpr int32_t kHeldAfter = 128;                // bytes past stop
inline void HoldFor(Window& window, int32_t current, int32_t stop) {
  static_assert(kBlock + kHeldBefore + kHeldAfter + 64 <= Window::kMaxHold);
  window.Hold(current - kHeldBefore, stop + kHeldAfter);
}

// Where to end the piece of the block [current, stop) that starts at
// current, so that of an input read in place (see Window) only short
// holds at its two ends are copied: the first piece ends where a piece can
// start whose hold starts inside the input, and the piece before the last
// ends where the last hold inside it does.
inline int32_t PieceEnd(int32_t current, int32_t stop, int32_t end) {
  constexpr int32_t kFirstInside = kZeroPrefix + kHeldBefore;
  const int32_t lastInside = end - kHeldAfter;
  if (current < kFirstInside) return std::min(stop, kFirstInside);
  if (current < lastInside && stop > lastInside) return lastInside;
  return stop;
}

// The tokens from `current` on that the finder says repeat its last
// answer, with the progress calls they would have made one by one; returns
// where the next token starts. Kept out of the token loop.
template <RunFinder F, typename Writer>
[[gnu::noinline]] int32_t WriteRepeats(const Progress& progress, F& finder, Writer& writer, int32_t n,
                                       int32_t current, int32_t stop) {
  const Repeat run = finder.Repeats(current, stop);
  const int32_t count = run.count;
  if (count == 0) return current;
  const int32_t p = current - kZeroPrefix;
  const int32_t last = p + (count - 1) * kMaxMatch;
  if (progress) {
    for (int32_t m = (p + kProgressStep - 1) & ~(kProgressStep - 1); m <= last; m += kProgressStep)
      if ((m - p) % kMaxMatch == 0) progress(m, n);
  }
  writer.References18(p, run.distance, count);
  return current + count * kMaxMatch;
}

// The tokens that start in [current, stop), with the finder asked in its
// Middle way; returns where the next one starts (stop, or past it when the
// last token runs over). The window must hold what these tokens read (see
// HoldFor), and the finder must have its base. Always inlined, so that the
// writer's state stays in registers across the finder's calls.
template <bool Middle, Finder F, typename Writer>
[[gnu::always_inline]] inline int32_t GreedyTokens(const Window& window, const Progress& progress, F& finder,
                                                   Writer& out, int32_t current, int32_t stop) {
  const int32_t n = window.ProgressTotal();  // what progress counts against
  const uint8_t* w = window.Base();
  const int32_t end = kZeroPrefix + window.Size();
  // Local copies keep the writer's state and the progress callback in
  // registers: the bytes the writer stores could otherwise alias them.
  Writer writer = out;
  const Progress report = progress;
  while (current < stop) {
    const int32_t position = current - kZeroPrefix;
    if (report && (position & (kProgressStep - 1)) == 0) report(position, n);
    Match match = finder.template Find<Middle>(current);
    const int32_t left = end - current;
    if (match.length > left) match.length = left;
    // A strategy outside the contract must not produce a stream that decodes
    // to other data: no longer than a reference holds, no distance it cannot.
    if constexpr (!F::kTrusted) {
      if (match.length > kMaxMatch) match.length = kMaxMatch;
      if (match.distance < 1 || match.distance > kMaxDistance) match.length = 0;
    }
    int32_t length = match.length;
    if (length < kMinMatch) {
      writer.Literal(w[current]);
      length = 1;
    } else {
      writer.Reference(position, match.distance, length);
    }
    current += length;
    writer.EndToken(current >= end);
    if constexpr (RunFinder<F>) {
      if (length == kMaxMatch && finder.MayRepeat(current))
        current = WriteRepeats(progress, finder, writer, n, current, stop);
    }
  }
  out = writer;
  return current;
}

// Level 0: every byte a literal, eight to a group where a group starts.
template <typename Writer>
int32_t LiteralTokens(const Window& window, const Progress& progress, Writer& out, int32_t current,
                      int32_t stop) {
  const int32_t n = window.Size();
  const int32_t total = window.ProgressTotal();
  const uint8_t* data = window.Base() + kZeroPrefix;
  const int32_t last = stop - kZeroPrefix;
  for (int32_t p = current - kZeroPrefix; p < last;) {
    if (progress && (p & (kProgressStep - 1)) == 0) progress(p, total);
    // Up to the next multiple of 1024, whole groups where they start.
    const int32_t next = std::min(last, (p | (kProgressStep - 1)) + 1);
    for (; p < next && (p & 7) != 0; ++p) {
      out.Literal(data[p]);
      out.EndToken(p + 1 >= n);
    }
    for (; next - p >= 8; p += 8) out.LiteralGroup(data + p);
    for (; p < next; ++p) {
      out.Literal(data[p]);
      out.EndToken(p + 1 >= n);
    }
  }
  return stop;
}

// The walk over the input: the tokens that start in [from, stop), in
// blocks and pieces, each piece's tokens by `piece(current, pieceEnd,
// end)` (which returns where the next token starts), and at each block's
// end the finished groups handed on (when the writer has a sink) and
// `blockEnd(at)` told, but after the last. A parse may start anywhere:
// the answers depend on the position alone. Where the input's size is not
// known before it has been read, `end` is the farthest it may go until the
// window, holding a piece, has met it: a piece's tokens read no further
// than its hold.
template <typename Writer, typename Piece, typename BlockEnd>
inline int32_t WalkBlocks(Window& window, Writer& out, int32_t from, int32_t stop, Piece&& piece,
                          BlockEnd&& blockEnd) {
  int32_t end = kZeroPrefix + window.Size();
  int32_t current = from;
  while (current < std::min(stop, end)) {
    const int32_t block = std::min(stop, ((current - kZeroPrefix) / kBlock + 1) * kBlock + kZeroPrefix);
    while (current < std::min(block, end)) {
      const int32_t pieceEnd = PieceEnd(current, std::min(block, end), end);
      HoldFor(window, current, pieceEnd);
      end = kZeroPrefix + window.Size();
      current = piece(current, std::min(pieceEnd, end), end);
    }
    out.EndBlock();
    if (current < end) blockEnd(current);
  }
  return current;
}

// A greedy parse with the finder: the tokens that start in [from, stop).
// The finder's middle rung may change only where a block ends.
template <Finder F, typename Writer>
inline int32_t EncodeGreedy(Window& window, const Progress& progress, F& finder, Writer& out, int32_t from,
                            int32_t stop) {
  return WalkBlocks(
      window, out, from, stop,
      [&](int32_t current, int32_t pieceEnd, int32_t end) {
        finder.SetPiece(window.Base(), end);
        return finder.MiddleOn() ? GreedyTokens<true>(window, progress, finder, out, current, pieceEnd)
                                 : GreedyTokens<false>(window, progress, finder, out, current, pieceEnd);
      },
      [&](int32_t at) { finder.EndBlock(at); });
}

// Level 0's parse of [from, stop).
template <typename Writer>
inline int32_t EncodeLiterals(Window& window, const Progress& progress, Writer& out, int32_t from,
                              int32_t stop) {
  return WalkBlocks(
      window, out, from, stop,
      [&](int32_t current, int32_t pieceEnd, int32_t) {
        return LiteralTokens(window, progress, out, current, pieceEnd);
      },
      [](int32_t) {});
}

}  // namespace tovra::detail
