// What the encoder's token loop asks of a finder, the match search of a
// level. A finder is passive: the loop tells it where the window's bytes
// are and asks; it never calls back into the loop.
//
//   SetPiece(base, end)
//                      the window's bytes, index i at base + i, for the
//                      piece the loop encodes next (see Window::Base), and
//                      the window index just past the input (as far as it
//                      is known: no token of the piece reaches past it)
//   MiddleOn()         which of its two ways Find<Middle> is to be called
//                      in for that piece (the indexed finder's middle rung;
//                      constant for others)
//   Find<Middle>(w)    the answer at window index w: a match of 3..18
//                      bytes, or length 0
//   Repeats(w, stop)   how many tokens in a row from w on, each starting
//                      before stop and none using up the input, it would
//                      answer with 18 bytes at the distance it gives; 0
//                      wherever MayRepeat(w) is false (finders of runs)
//   EndBlock(w)      a block ended at w (its figures, its choices)
//
// kTrusted: its answers keep to the format's limits, so the loop need not
// check them.
#pragma once

#include <concepts>
#include <cstdint>

namespace tovra::detail {

struct Match {
  int32_t length = 0;    // 0: no match
  int32_t distance = 0;  // when length is not 0
};

// Tokens in a row that repeat the last answer: `count` references of 18
// bytes at `distance`.
struct Repeat {
  int32_t count = 0;
  int32_t distance = 0;
};

template <typename F>
concept Finder = requires(F& finder, const F& constFinder, int32_t w, const uint8_t* base) {
  { F::kTrusted } -> std::convertible_to<bool>;
  finder.SetPiece(base, w);
  { constFinder.MiddleOn() } -> std::same_as<bool>;
  { finder.template Find<false>(w) } -> std::same_as<Match>;
  { finder.template Find<true>(w) } -> std::same_as<Match>;
  finder.EndBlock(w);
};

// The finders that can tell runs ahead (see Repeats above).
template <typename F>
concept RunFinder = Finder<F> && requires(F& finder, const F& constFinder, int32_t w, int32_t stop) {
  { constFinder.MayRepeat(w) } -> std::same_as<bool>;
  { finder.Repeats(w, stop) } -> std::same_as<Repeat>;
};

}  // namespace tovra::detail
