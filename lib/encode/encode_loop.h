// The encoder's token loop, shared by the per-token strategy call and the
// indexed search: greedy, one pass, each token decided by the finder's
// answer at its own position.
#pragma once

#include <algorithm>
#include <concepts>

#include "lib/encode/token_writer.h"
#include "lib/tuning.h"
#include "lib/format.h"
#include "lib/encode/window.h"

namespace tovra::detail {

// What the token loop asks of a match search (a finder). It answers at a
// window index: finder(current, length, distance) sets length to 0 or the
// best length there (3..18), and distance to that match's distance; it
// reads the window through the base it was last given with SetBase.
// kKeepsContract: its answers never pass the format's limits, so they go
// unchecked. kRepeats: it can also tell, with Repeats(current, stop,
// distance), how many tokens from `current` on, each starting before
// `stop` and none using up the input, it would answer with 18 at that one
// distance (its state then as after those searches), and MayRepeat(current)
// is false wherever that is 0.
template <typename Finder>
concept MatchSearch = requires(Finder& finder, int32_t current, int32_t& length, int32_t& distance,
                               const uint8_t* base) {
  { Finder::kKeepsContract } -> std::convertible_to<bool>;
  { Finder::kRepeats } -> std::convertible_to<bool>;
  finder.SetBase(base);
  finder(current, length, distance);
} && (!Finder::kRepeats || requires(Finder& finder, const Finder& constFinder, int32_t current,
                                    int32_t stop, int32_t& distance) {
  { constFinder.MayRepeat(current) } -> std::same_as<bool>;
  { finder.Repeats(current, stop, distance) } -> std::same_as<int32_t>;
});

// The tokens from `current` on that the finder says repeat its last
// answer, with the progress calls they would have made one by one; returns
// where the next token starts. Kept out of the token loop.
template <MatchSearch Finder, typename Writer>
[[gnu::noinline]] int32_t WriteRepeats(const Progress& progress, Finder& finder, Writer& writer,
                                       int32_t n, int32_t current, int32_t stop) {
  int32_t distance = 0;
  const int32_t count = finder.Repeats(current, stop, distance);
  if (count == 0) return current;
  const int32_t p = current - kWindowFront;
  const int32_t last = p + (count - 1) * kMaxMatch;
  if (progress) {
    for (int32_t m = (p + kProgressStep - 1) & ~(kProgressStep - 1); m <= last; m += kProgressStep)
      if ((m - p) % kMaxMatch == 0) progress(m, n);
  }
  writer.References18(p, distance, count);
  return current + count * kMaxMatch;
}

// Encodes the tokens that start in [current, stop) and returns where the
// next one starts (stop, or past it when the last token runs over).
// The window must hold what these tokens read (see HoldFor), and the
// finder must read it through window.Base(). Always inlined, so that the
// writer's state stays in registers across the finder's calls.
template <MatchSearch Finder, typename Writer>
[[gnu::always_inline]] inline int32_t EncodeRange(const Window& window, const Progress& progress,
                                                  Finder& finder, Writer& out, int32_t current,
                                                  int32_t stop) {
  const int32_t n = window.Size();
  const uint8_t* w = window.Base();
  const int32_t end = kWindowFront + n;
  // Local copies keep the writer's state and the progress callback in
  // registers: the bytes the writer stores could otherwise alias them.
  Writer writer = out;
  const Progress report = progress;
  while (current < stop) {
    const int32_t position = current - kWindowFront;
    if (report && (position & (kProgressStep - 1)) == 0) report(position, n);
    int32_t length = 0;
    int32_t distance = kMaxDistance;
    finder(current, length, distance);
    const int32_t left = end - current;
    if (length > left) length = left;
    // A strategy outside the contract must not produce a stream that decodes
    // to other data: no longer than a reference holds, no distance it cannot.
    // (The built-in searches keep to it.)
    if constexpr (!Finder::kKeepsContract) {
      if (length > kMaxMatch) length = kMaxMatch;
      if (distance < 1 || distance > kMaxDistance) length = 0;
    }
    if (length < kMinMatch) {
      writer.Literal(w[current]);
      length = 1;
    } else {
      writer.Reference(position, distance, length);
    }
    current += length;
    writer.EndToken(current >= end);
    // A finder that can tell how many tokens in a row will repeat this one's
    // answer at 18 bytes each (a run) has them written in one go.
    if constexpr (Finder::kRepeats) {
      if (length == kMaxMatch && finder.MayRepeat(current))
        current = WriteRepeats(progress, finder, writer, n, current, stop);
    }
  }
  out = writer;
  return current;
}

// Tokens are encoded in stretches of this many positions, each with the
// window holding what its searches read.
inline constexpr int32_t kStretch = tuning::kStretch;

// Holds what the searches of tokens starting in [current, stop) read: a
// whole window's history before current (a search looks back 4095 bytes,
// an index brings in positions from 4097 back, each read 8 bytes on), and
// the tokens' own bytes past stop with the zero bytes a search may read.
inline constexpr int32_t kHeldBefore = kWindowSize + 64;  // bytes before current
inline constexpr int32_t kHeldAfter = 128;                // bytes past stop
inline void HoldFor(Window& window, int32_t current, int32_t stop) {
  static_assert(kStretch + kHeldBefore + kHeldAfter + 64 <= Window::kMaxHold);
  window.Hold(current - kHeldBefore, stop + kHeldAfter);
}

// Where to end the piece of the stretch [current, stop) that starts at
// current, so that of an input read in place (see Window) only short
// spans at its two ends are copied: the first piece ends where a piece can
// start whose span starts inside the input, and the piece before the last
// ends where the last span inside it does.
inline int32_t PieceEnd(int32_t current, int32_t stop, int32_t end) {
  constexpr int32_t kFirstInside = kWindowFront + kHeldBefore;
  const int32_t lastInside = end - kHeldAfter;
  if (current < kFirstInside) return std::min(stop, kFirstInside);
  if (current < lastInside && stop > lastInside) return lastInside;
  return stop;
}

// What the stretch loop drives: a search told where the window's bytes are
// (SetBase) before each piece, that encodes the tokens starting in the piece
// (EncodePiece, mostly EncodeRange with a MatchSearch it answers through),
// and hears where each stretch but the last ends (EndStretch).
template <typename Search, typename Writer>
concept StretchSearch = requires(Search& search, const Window& window, const Progress& progress,
                                 Writer& out, int32_t current, const uint8_t* base) {
  search.SetBase(base);
  { search.EncodePiece(window, progress, out, current, current) } -> std::same_as<int32_t>;
  search.EndStretch(current);
};

// The encoder's one loop: the tokens that start in [from, stop), in
// stretches of kStretch positions counted from the input's start, each in
// pieces (see PieceEnd) with the window holding what they read, and at each
// stretch's end the finished groups handed on (when a sink takes them) and
// the search told. Returns where the next token starts. A parse may start
// anywhere: the search's answers depend on the position alone.
template <typename Writer, StretchSearch<Writer> Search>
inline int32_t EncodeSpan(Window& window, const Progress& progress, Search& search, Writer& out,
                          int32_t from, int32_t stop) {
  const int32_t end = kWindowFront + window.Size();
  stop = std::min(stop, end);
  int32_t current = from;
  while (current < stop) {
    const int32_t stretchEnd = std::min(stop, ((current - kWindowFront) / kStretch + 1) * kStretch + kWindowFront);
    while (current < stretchEnd) {
      const int32_t pieceEnd = PieceEnd(current, stretchEnd, end);
      HoldFor(window, current, pieceEnd);
      search.SetBase(window.Base());
      current = search.EncodePiece(window, progress, out, current, pieceEnd);
    }
    out.EndStretch();
    if (current < end) search.EndStretch(current);
  }
  return current;
}

// The whole input.
template <typename Writer, StretchSearch<Writer> Search>
inline void EncodeStretches(Window& window, const Progress& progress, Search& search, Writer& out) {
  EncodeSpan(window, progress, search, out, kWindowFront, kWindowFront + window.Size());
}

// A MatchSearch as the loop's search.
template <MatchSearch Finder>
struct PlainSearch {
  Finder& finder;
  void SetBase(const uint8_t* base) { finder.SetBase(base); }
  template <typename Writer>
  int32_t EncodePiece(const Window& window, const Progress& progress, Writer& out, int32_t current,
                      int32_t stop) {
    return EncodeRange(window, progress, finder, out, current, stop);
  }
  void EndStretch(int32_t) {}
};

template <MatchSearch Finder, typename Writer>
inline void EncodeTokens(Window& window, const Progress& progress, Finder& finder, Writer& out) {
  PlainSearch<Finder> search{finder};
  EncodeStretches(window, progress, search, out);
}

}  // namespace tovra::detail
