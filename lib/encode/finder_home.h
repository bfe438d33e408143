// A greedy level's finder, in the memory an encoder keeps between calls
// or on the heap: its tables are too large for the stack.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "lib/core.h"
#include "lib/find/indexed_finder.h"

namespace tovra::core {

template <int N>
using FinderOf = detail::IndexedFinder<N>;
inline constexpr size_t kFinderRoom =
    std::max({sizeof(FinderOf<1>), sizeof(FinderOf<2>), sizeof(FinderOf<3>)});
static_assert(std::max({alignof(FinderOf<1>), alignof(FinderOf<2>), alignof(FinderOf<3>)}) <=
              alignof(std::max_align_t));

// std::bad_alloc when its memory cannot be had.
template <int N>
struct FinderHome {
  explicit FinderHome(int32_t end, EncoderMemory* memory)
      : owned(memory == nullptr ? std::make_unique<FinderOf<N>>(end) : nullptr),
        finder(owned ? owned.get() : InKept(end, memory)),
        kept(memory) {}
  ~FinderHome() {
    if (kept == nullptr) return;  // owned frees it
    kept->finderHeads = finder->LeaveHeadsClear();
    std::destroy_at(finder);
  }
  FinderHome(const FinderHome&) = delete;
  FinderHome& operator=(const FinderHome&) = delete;

  static FinderOf<N>* InKept(int32_t end, EncoderMemory* memory) {
    void* room = memory->FinderRoom();
    if (room == nullptr) throw std::bad_alloc();
    FinderOf<N>* made = std::construct_at(static_cast<FinderOf<N>*>(room), end, memory->finderHeads);
    memory->finderHeads = {};  // until this finder says otherwise
    return made;
  }

  std::unique_ptr<FinderOf<N>> owned;
  FinderOf<N>* finder;
  EncoderMemory* kept;
};

}  // namespace tovra::core
