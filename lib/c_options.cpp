/*
 * Turns a caller's tovra_options into the core's settings and tells whether two buffers overlap.
 * Fields after size are read only once OptionsHold has vouched for them, so null options or a
 * struct too short for a field leave its default standing. EncodeOptionsFor gathers the fields for
 * encoding and ends with the core's own check.
 */
#include "lib/c_options.h"

#include <algorithm>

#include "lib/encode/cores.h"

namespace tovra::api {

bool OptionsHold(const tovra_options* options, size_t offset, size_t bytes) {
  if (options == nullptr || options->size < offset + bytes) return false;
  return offset + bytes <= offsetof(tovra_options, threads) + sizeof(int) || options->size > kOptionsSize12;
}

bool OptionsValid(const tovra_options* options) {
  return options == nullptr || options->size >= kOptionsSize10;
}

Progress ProgressOf(const tovra_options* options) {
  Progress progress;
  // Asks for the context, which lies after progress, so one check covers both fields.
  if (OptionsHold(options, offsetof(tovra_options, progress_context), sizeof(void*)) &&
      options->progress != nullptr) {
    progress.call = options->progress;
    progress.context = options->progress_context;
  }
  return progress;
}

tovra_status EncodeOptionsFor(int level, const tovra_options* options, size_t srcSize,
                              core::EncodeOptions& encode) {
  if (LevelOf(level) == nullptr || !OptionsValid(options)) return TOVRA_ERROR_ARGUMENT;
  encode.level = level;
  encode.progress = ProgressOf(options);
  if (OptionsHold(options, offsetof(tovra_options, threads), sizeof(int))) {
    // Zero or a negative count means as many threads as CoresAvailable gives.
    encode.threads = options->threads > 0 ? options->threads : detail::CoresAvailable();
  }
  if (OptionsHold(options, offsetof(tovra_options, job_size), sizeof(size_t)) && options->job_size != 0)
    encode.jobSize = static_cast<int32_t>(std::min<uint64_t>(options->job_size, core::kLargestInput));
  if (OptionsHold(options, offsetof(tovra_options, strategy_context), sizeof(void*)) &&
      options->strategy != nullptr) {
    encode.strategy.call = options->strategy;
    encode.strategy.context = options->strategy_context;
  }
  // Compared unsigned, since a size of 2^63 or more would turn negative in the cast below.
  if (srcSize > static_cast<uint64_t>(core::kLargestInput)) return TOVRA_ERROR_TOO_LARGE;
  return core::Admissible(static_cast<int64_t>(srcSize), encode);
}

core::Header HeaderUse(const tovra_options* options) {
  const bool unseen = OptionsHold(options, offsetof(tovra_options, ignore_header), sizeof(int)) &&
                      options->ignore_header != 0;
  return unseen ? core::Header::Unseen : core::Header::Read;
}

bool InOrder(const tovra_options* options) {
  return OptionsHold(options, offsetof(tovra_options, in_order), sizeof(int)) && options->in_order != 0;
}

bool Overlap(const void* a, size_t aSize, const void* b, size_t bSize) {
  if (aSize == 0 || bSize == 0) return false;
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  // Subtracts the lower address from the higher, as an end address could wrap. With a at 100 and
  // aSize 8, b at 104 overlaps (4 < 8) and b at 108 only touches.
  return pa <= pb ? pb - pa < aSize : pa - pb < bSize;
}

}  // namespace tovra::api
