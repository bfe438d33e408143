// Indexed match search: the same answers as the built-in strategies' full
// scans, found through hash chains. See match_index.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/tovra.h"

namespace tovra::detail {

enum class IndexedLevel { None, Bytes, Pairs, Quads };

// The level whose indexed search gives the strategy's answers, or None for
// a strategy that must be called as it is.
IndexedLevel IndexedLevelOf(MatchFinder strategy) noexcept;

class IndexedFinder {
 public:
  // window: the encoder's window buffer (4095 zero bytes, `size` input
  // bytes, 64 zero bytes).
  IndexedFinder(const uint8_t* window, int32_t size, IndexedLevel level);
  ~IndexedFinder();
  IndexedFinder(const IndexedFinder&) = delete;
  IndexedFinder& operator=(const IndexedFinder&) = delete;

  // The strategy's answer at window index `current`; calls must come with
  // growing `current`. length is 0 or 3..18; distance is meaningful only
  // when length is not 0.
  void operator()(int32_t current, int32_t& length, int32_t& distance);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovra::detail
