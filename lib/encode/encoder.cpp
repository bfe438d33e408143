// Greedy one-pass encoder: at each position the strategy's answer alone
// decides between a literal and a reference.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/core.h"
#include "lib/encode/encode_loop.h"
#include "lib/encode/optimal_parse.h"
#include "lib/find/match_index.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"

namespace tovra::core {

namespace {

using detail::kWindowFront;
using detail::TokenWriter;
using detail::Window;

// Calls the strategy once per token, as any strategy must be called. A
// failure inside it is discarded and the token becomes a literal.
struct StrategyFinder {
  static constexpr bool kKeepsContract = false;
  static constexpr bool kRepeats = false;
  MatchFinder strategy;
  const uint8_t* window = nullptr;

  void SetBase(const uint8_t* base) { window = base; }
  void operator()(int32_t current, int32_t& length, int32_t& distance) const {
    length = 0;
    distance = kMaxDistance;
    try {
      strategy(window + current - kWindowFront, window + current, length, distance);
    } catch (...) {
    }
  }
};

// Level 0 finds no match: every byte is a literal, eight to a group, and
// no search is asked.
struct LiteralSearch {
  const uint8_t* base = nullptr;
  void SetBase(const uint8_t* windowBase) { base = windowBase; }
  int32_t EncodePiece(const Window& window, const Progress& progress, TokenWriter& out, int32_t current,
                      int32_t stop) {
    const int32_t n = window.Size();
    const uint8_t* data = base + kWindowFront;
    const int32_t last = stop - kWindowFront;
    for (int32_t p = current - kWindowFront; p < last;) {
      if (progress && (p & (kProgressStep - 1)) == 0) progress(p, n);
      // Up to the next multiple of 1024, whole groups where they start.
      const int32_t next = std::min(last, (p | (kProgressStep - 1)) + 1);
      for (; p < next && (p & 7) != 0; ++p) {
        out.Literal(data[p]);
        out.EndToken(p + 1 >= n);
      }
      for (; next - p >= 8; p += 8) out.LiteralGroup(data + p);
      for (; p < next; ++p) {
        out.Literal(data[p]);
        out.EndToken(p + 1 >= n);
      }
    }
    return stop;
  }
  void EndStretch(int32_t) {}
};

}  // namespace

// The built-in searches read nothing outside the stretch they hold, so
// they may read an input held in memory in place. A strategy of the
// caller's is given a copy, as it may read past what it was promised.
bool ReadsInPlace(const EncodeOptions& options) noexcept { return options.strategy == nullptr; }

tovra_status Admissible(int64_t size, const EncodeOptions& options) noexcept {
  if (options.strategy == nullptr && (options.level < 0 || options.level > TOVRA_LEVEL_OPTIMAL))
    return TOVRA_ERROR_ARGUMENT;
  if (size > kLargestInput) return TOVRA_ERROR_TOO_LARGE;
  // Level 0's stream is known before it is made.
  if (options.strategy == nullptr && options.level == 0 && CompressBound(size) > kLargestStream)
    return TOVRA_ERROR_TOO_LARGE;
  return TOVRA_OK;
}

namespace {

// The tokens of the window's input, into the writer.
tovra_status EncodeAll(Window& window, const EncodeOptions& options, TokenWriter& writer) {
  try {
    if (options.strategy != nullptr) {
      StrategyFinder finder{options.strategy};
      detail::EncodeTokens(window, options.progress, finder, writer);
    } else if (options.level == TOVRA_LEVEL_OPTIMAL) {
      EncodeOptimal(window, options, writer);
    } else if (options.level == 0) {
      LiteralSearch literals;
      detail::EncodeStretches(window, options.progress, literals, writer);
    } else {
      detail::EncodeIndexed(options.level == 1   ? detail::IndexedLevel::Bytes
                            : options.level == 3 ? detail::IndexedLevel::Quads
                                                 : detail::IndexedLevel::Pairs,
                            window, options.progress, writer);
    }
  } catch (const std::bad_alloc&) {
    return TOVRA_ERROR_MEMORY;
  }
  if (kHeaderSize + writer.PayloadSize() > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  return TOVRA_OK;
}

}  // namespace

tovra_status Encode(Window& window, const EncodeOptions& options, uint8_t* out, int64_t* streamSize) {
  const int32_t n = window.Size();
  if (const tovra_status s = Admissible(n, options); s != TOVRA_OK) return s;
  TokenWriter writer(out + kHeaderSize);
  if (const tovra_status s = EncodeAll(window, options, writer); s != TOVRA_OK) return s;
  const int64_t payload = writer.PayloadSize();
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(payload) >> (8 * i));
  *streamSize = kHeaderSize + payload;
  window.Release();
  if (options.progress) options.progress(n, n);
  return TOVRA_OK;
}

tovra_status EncodeToSink(Window& window, const EncodeOptions& options, detail::TokenSink& sink,
                          uint8_t* buffer, int64_t* payloadSize) {
  const int32_t n = window.Size();
  if (const tovra_status s = Admissible(n, options); s != TOVRA_OK) return s;
  TokenWriter writer(buffer, &sink);
  if (const tovra_status s = EncodeAll(window, options, writer); s != TOVRA_OK) return s;
  writer.EndStretch();  // the last groups
  *payloadSize = writer.PayloadSize();
  window.Release();
  if (options.progress) options.progress(n, n);
  return TOVRA_OK;
}

}  // namespace tovra::core
