#include "codec/match_index.h"

#include "codec/window.h"

namespace tovra::detail {

IndexedLevel IndexedLevelOf(MatchFinder) noexcept { return IndexedLevel::None; }

IndexedFinder::IndexedFinder(const uint8_t* window, int32_t, IndexedLevel)
    : window_(window), strategy_(FindMatch16) {}

void IndexedFinder::operator()(int32_t current, int32_t& length, int32_t& distance) {
  strategy_(window_ + current - kWindowFront, window_ + current, length, distance);
}

}  // namespace tovra::detail
