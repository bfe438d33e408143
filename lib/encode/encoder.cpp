// The encoder on one thread: the level's loop over the whole input, its
// tokens laid out by a TokenWriter into a buffer or, block by block,
// a sink.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "lib/core.h"
#include "lib/encode/finder_home.h"
#include "lib/encode/optimal_parse.h"
#include "lib/encode/token_loop.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "lib/find/indexed_finder.h"
#include "lib/find/strategy_finder.h"
#include "lib/levels.h"

namespace tovra::core {

// The built-in searches read nothing outside the block they hold, so
// they may read an input held in memory in place. A strategy of the
// caller's is given a copy, as it may read past what it was promised.
bool ReadsInPlace(const EncodeOptions& options) noexcept { return !options.strategy; }

tovra_status Admissible(int64_t size, const EncodeOptions& options) noexcept {
  const Level* level = options.strategy ? &kLevels[kDefaultLevel] : LevelOf(options.level);
  if (level == nullptr) return TOVRA_ERROR_ARGUMENT;
  if (size > kLargestInput) return TOVRA_ERROR_TOO_LARGE;
  // Level 0's stream is known before it is made.
  if (!options.strategy && level->parse == Parse::Literals && CompressBound(size) > kLargestStream)
    return TOVRA_ERROR_TOO_LARGE;
  return TOVRA_OK;
}

namespace {

using detail::TokenWriter;
using detail::Window;

// The tokens of the window's input, into the writer.
tovra_status EncodeAll(Window& window, const EncodeOptions& options, TokenWriter& writer) {
  const int32_t from = detail::kZeroPrefix;
  const int32_t end = from + window.Size();
  try {
    if (options.strategy) {
      detail::StrategyFinder finder(options.strategy);
      detail::EncodeGreedy(window, options.progress, finder, writer, from, end);
    } else if (kLevels[options.level].parse == Parse::Literals) {
      detail::EncodeLiterals(window, options.progress, writer, from, end);
    } else if (kLevels[options.level].parse == Parse::Optimal) {
      EncodeOptimal(window, options, writer);
    } else {
      detail::WithGreedyLevel(options.level, [&](auto level) {
        // Its tables are too large for the stack.
        FinderHome<decltype(level)::value> home(end, options.memory);
        detail::EncodeGreedy(window, options.progress, *home.finder, writer, from, end);
      });
    }
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  if (kHeaderSize + writer.PayloadSize() > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  return TOVRA_OK;
}

// What can be told of the input before it is read: a size not yet known
// is checked as the stream is made.
tovra_status AdmissibleWindow(const Window& window, const EncodeOptions& options) {
  return Admissible(window.SizeKnown() ? window.Size() : 0, options);
}

}  // namespace

void* EncoderMemory::FinderRoom() noexcept {
  if (!finder_) finder_ = detail::AllocateBuffer(kFinderRoom);
  return finder_.get();
}

tovra_status Encode(Window& window, const EncodeOptions& options, uint8_t* out, int64_t* streamSize) {
  if (const tovra_status s = AdmissibleWindow(window, options); s != TOVRA_OK) return s;
  TokenWriter writer(out + kHeaderSize);
  if (const tovra_status s = EncodeAll(window, options, writer); s != TOVRA_OK) return s;
  const int64_t payload = writer.PayloadSize();
  detail::StoreHeader(out, payload);
  *streamSize = kHeaderSize + payload;
  const int32_t n = window.Size();
  window.Release();
  if (options.progress) options.progress(n, n);
  return TOVRA_OK;
}

tovra_status EncodeToSink(Window& window, const EncodeOptions& options, detail::TokenSink& sink,
                          uint8_t* buffer, int64_t* payloadSize) {
  if (const tovra_status s = AdmissibleWindow(window, options); s != TOVRA_OK) return s;
  TokenWriter writer(buffer, &sink);
  if (const tovra_status s = EncodeAll(window, options, writer); s != TOVRA_OK) return s;
  writer.EndBlock();  // the last groups
  *payloadSize = writer.PayloadSize();
  const int32_t n = window.Size();
  window.Release();
  if (options.progress) options.progress(n, n);
  return TOVRA_OK;
}

}  // namespace tovra::core
