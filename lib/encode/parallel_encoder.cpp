// Parallel encoding with the single-threaded stream's bytes: the chunks'
// parses made by workers and joined in order (joiner.h).
#include <algorithm>
#include <memory>
#include <new>

#include "lib/core.h"
#include "lib/encode/chunk_pool.h"
#include "lib/encode/joiner.h"
#include "lib/tuning.h"

namespace tovra::core {
namespace {

// The caller's job size, or about a quarter of the input per thread,
// within bounds.
int32_t ParallelChunk(int64_t size, const EncodeOptions& options) {
  if (options.jobSize > 0) return options.jobSize;
  const int64_t threads = std::max(1, options.threads);
  return static_cast<int32_t>(
      std::clamp<int64_t>(size / (4 * threads), tuning::kSmallestChunk, tuning::kLargestChunk));
}

}  // namespace

// A job size the caller chose shares out any input of more than one job.
int64_t ParallelFrom(const EncodeOptions& options) noexcept {
  return options.jobSize > 0 ? int64_t{options.jobSize} + 1 : tuning::kParallelFrom;
}

bool RunsInParallel(int64_t size, const EncodeOptions& options) noexcept {
  if (options.threads <= 1 || options.strategy) return false;
  const Level* level = LevelOf(options.level);
  if (level == nullptr || level->parse != Parse::Greedy) return false;
  return size >= ParallelFrom(options);
}

int64_t ThreadsPayFrom(const EncodeOptions& options) noexcept {
  const Level* level = LevelOf(options.level);
  if (options.threads <= 1 || options.strategy || level == nullptr) return INT64_MAX;
  if (level->parse == Parse::Greedy) return ParallelFrom(options);
  if (level->parse == Parse::Optimal)
    return int64_t{options.jobSize > 0 ? options.jobSize : tuning::kOptimalChunk} + 1;
  return INT64_MAX;
}

tovra_status EncodeParallel(int32_t size, const ParallelInput& input, const EncodeOptions& options,
                            detail::TokenSink& sink, int64_t* payloadSize, int32_t* inputSize) {
  if (const tovra_status s = Admissible(size, options); s != TOVRA_OK) return s;
  detail::InputWindows windows(size, input);
  try {
    if (!RunsInParallel(size, options)) {
      // (Not for a size not yet known: the window would read on past it.)
      if (inputSize != nullptr) *inputSize = size;
      detail::Window window = windows.Make(detail::kZeroPrefix + size);
      auto buffer = std::make_unique<uint8_t[]>(kSinkBufferSize);
      return EncodeToSink(window, options, sink, buffer.get(), payloadSize);
    }
    const int32_t chunk = ParallelChunk(size, options);
    const auto chunks = static_cast<int32_t>((int64_t{size} + chunk - 1) / chunk);
    detail::Joiner joiner(size, windows, options, chunk, std::min(options.threads, chunks), sink);
    joiner.Run();
    size = joiner.Size();
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  if (inputSize != nullptr) *inputSize = size;
  *payloadSize = sink.taken;
  if (kHeaderSize + sink.taken > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  if (options.progress) options.progress(size, size);
  return TOVRA_OK;
}

}  // namespace tovra::core
