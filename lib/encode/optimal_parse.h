// The optimal level: the smallest stream there is for the data (see
// optimal_parse.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "lib/tuning.h"

namespace tovra::core {

// Encodes the window's input into out as the smallest stream there is for
// it, with up to options.threads threads finding matches (options.jobSize,
// when set, the positions each is given at a time); the stream is the same
// at any count. Progress goes as at the other levels, at each token that
// starts at a multiple of 1024, but for the final call, which is the
// caller's. `mostUndecided` is the most positions the path holds undecided at
// first (see optimal_parse.cpp; a smaller one makes the ring grow sooner);
// returns how many times it grew. std::bad_alloc when memory cannot be
// had; exceptions from the window's source pass through (it is read on the
// calling thread alone).
int64_t EncodeOptimal(detail::Window& window, const EncodeOptions& options, detail::TokenWriter& out,
                      int32_t mostUndecided = tuning::kPathUndecided);

// The optimal level's stream made a piece at a time, for input that comes
// as it is made: positions are added as far as the window may hold what
// they read, the path settled and its tokens written as it goes, and the
// rest at the end. (EncodeOptimal is one of these, made at once.)
class OptimalSteps {
 public:
  // For an input of `size` bytes, or of at most that many, read by a
  // window whose size is not known before. std::bad_alloc when memory
  // cannot be had.
  OptimalSteps(const EncodeOptions& options, detail::TokenWriter& out, int32_t size,
               int32_t mostUndecided = tuning::kPathUndecided);
  ~OptimalSteps();
  OptimalSteps(const OptimalSteps&) = delete;
  OptimalSteps& operator=(const OptimalSteps&) = delete;

  // The positions from the last one added up to window index `to` (or the
  // input's end), on the calling thread.
  void AddUpTo(detail::Window& window, int32_t to);
  // The rest, to the input's end, and the path's last tokens: how many
  // times the ring grew.
  int64_t Finish(detail::Window& window);
  // The whole input, on options.threads threads where that pays.
  int64_t Encode(detail::Window& window);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovra::core
