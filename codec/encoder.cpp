// Greedy one-pass encoder: at each position the strategy's answer alone
// decides between a literal and a reference.
#include <algorithm>
#include <cstring>
#include <limits>

#include "codec/encode_loop.h"
#include "codec/match_index.h"
#include "codec/token_writer.h"
#include "codec/tovra.h"
#include "codec/window.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {
namespace detail {

namespace {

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

// Level 0 finds no match: every byte is a literal, eight to a group.
void EncodeLiterals(Window& window, const Progress& progress, TokenWriter& out) {
  const int32_t n = window.Size();
  const uint8_t* data = nullptr;
  for (int32_t p = 0; p < n;) {
    if ((p & (kStretch - 1)) == 0) {
      window.Hold(kWindowFront + p, kWindowFront + p + kStretch);
      data = window.Base() + kWindowFront;
    }
    if (progress && (p & (kProgressStep - 1)) == 0) progress(p, n);
    // Up to the next multiple of 1024, whole groups where possible.
    const int32_t stop = std::min(n, (p | (kProgressStep - 1)) + 1);
    while (stop - p >= 8) {
      out.LiteralGroup(data + p);
      p += 8;
    }
    for (; p < stop; ++p) {
      out.Literal(data[p]);
      out.EndToken(p + 1 >= n);
    }
  }
}

// The built-in searches read nothing outside the stretch they hold, so
// they may read an input held in memory in place. Any other strategy is
// given a copy, as it may read past what it was promised.
bool ReadsOnlyWhatItHolds(const CodecOptions& options) {
  return options.fastSearch &&
         (options.strategy == FindMatchNone || IndexedLevelOf(options.strategy) != IndexedLevel::None);
}

// Window indices are 32-bit, and the largest of them lies a little past the
// input's end; inputs up to here keep them in range.
constexpr int32_t kLargestInput = std::numeric_limits<int32_t>::max() - (64 << 10);

std::unique_ptr<TMemoryStream> Encode(Window& window, const CodecOptions& options) {
  const int32_t n = window.Size();
  if (n > kLargestInput) throw EStreamError();
  // The result doubles as the work buffer: room for a payload of all
  // literals, which may pass the largest stream; only the pages written are
  // ever touched, and whether the result fits is known at the end.
  const int64_t room = int64_t{kHeaderSize} + n + n / 8 + 1;
  // Level 0's result is known before it is made.
  if (options.fastSearch && options.strategy == FindMatchNone &&
      int64_t{kHeaderSize} + n + (n + 7) / 8 > std::numeric_limits<int32_t>::max())
    throw EStreamError();
  auto result = std::make_unique<TMemoryStream>();
  try {
    result->ReserveWorkArea(room);
  } catch (const EStreamError&) {
    throw EOutOfMemory();  // it is the work buffer that could not be had
  }
  TokenWriter out(result->Memory() + kHeaderSize);

  const IndexedLevel level = options.fastSearch ? IndexedLevelOf(options.strategy)
                                                : IndexedLevel::None;
  if (options.fastSearch && options.strategy == FindMatchNone) {
    EncodeLiterals(window, options.progress, out);
  } else if (level != IndexedLevel::None) {
    EncodeIndexed(level, window, options.progress, out);
  } else {
    StrategyFinder finder{options.strategy};
    EncodeTokens(window, options.progress, finder, out);
  }

  const int64_t payload = out.PayloadSize();
  if (kHeaderSize + payload > std::numeric_limits<int32_t>::max()) throw EStreamError();
  const int32_t total = static_cast<int32_t>(kHeaderSize + payload);
  uint8_t* header = result->Memory();
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(static_cast<uint32_t>(payload) >> (8 * i));
  result->SetSize(total);
  result->SetCapacity(total);
  result->SetPosition(total);
  window.Release();
  if (options.progress) options.progress(n, n);
  return result;
}

}  // namespace
}  // namespace detail

std::unique_ptr<TMemoryStream> Compress(const uint8_t* data, int32_t size,
                                        const CodecOptions& options) {
  if (size < 0) size = 0;
  if (detail::ReadsOnlyWhatItHolds(options)) {
    detail::Window window(size, data);
    return detail::Encode(window, options);
  }
  detail::Window window(size, [&data](uint8_t* to, int32_t count) {
    detail::CopyForward(to, data, static_cast<size_t>(count));
    data += count;
  });
  return detail::Encode(window, options);
}

std::unique_ptr<TMemoryStream> Compress(TMemoryStream& input, const CodecOptions& options) {
  input.SetPosition(0);
  if (detail::ReadsOnlyWhatItHolds(options)) {
    detail::Window window(input.Size(), input.Memory());
    auto result = detail::Encode(window, options);
    input.SetPosition(input.Size());  // read to its end, as by the other way
    return result;
  }
  detail::Window window(input.Size(),
                        [&input](uint8_t* to, int32_t count) { input.ReadBuffer(to, count); });
  return detail::Encode(window, options);
}

// The file is read as the encoder goes, so the input is never held whole.
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file, const CodecOptions& options) {
  if (file.Size() > std::numeric_limits<int32_t>::max()) throw EStreamError();
  detail::Window window(static_cast<int32_t>(file.Size()),
                        [&file](uint8_t* to, int32_t count) { file.ReadExactly(to, count); });
  return detail::Encode(window, options);
}

std::unique_ptr<TMemoryStream> CompressFile(const FileName& name, const CodecOptions& options) {
  ReadOnlyFile file(name);
  return CompressFile(file, options);
}

}  // namespace tovra
