#pragma once

#include <cstdint>

#include "codec/tovra.h"

namespace tovra::detail {

enum class IndexedLevel { None, Bytes, Pairs, Quads };

IndexedLevel IndexedLevelOf(MatchFinder strategy) noexcept;

class IndexedFinder {
 public:
  IndexedFinder(const uint8_t* window, int32_t size, IndexedLevel level);
  void operator()(int32_t current, int32_t& length, int32_t& distance);

 private:
  const uint8_t* window_;
  MatchFinder strategy_;
};

}  // namespace tovra::detail
