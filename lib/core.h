// The codec's core in C++: buffer to buffer, with status codes for its own
// failures. No I/O and no global state; exceptions from the callbacks it is
// given (progress, a strategy, a window's source) pass through unchanged,
// and its own lack of memory is TOVRA_ERROR_MEMORY. The C API and the
// module-variable interface are both built on it.
#pragma once

#include <cstdint>

#include "lib/encode/encode_loop.h"
#include "lib/format.h"
#include "lib/encode/token_writer.h"
#include "lib/tovra.h"
#include "lib/encode/window.h"

namespace tovra::core {

struct EncodeOptions {
  // The level, 0..3: its strategy's tokens, found through the index; or
  // TOVRA_LEVEL_OPTIMAL: the smallest stream there is (optimal_parse.h).
  int level = 2;
  // Or a strategy of the caller's, called once per token; the level is then
  // not used.
  MatchFinder strategy = nullptr;
  Progress progress;
  // Threads that may encode at once (levels 1..3 and the optimal level,
  // no strategy of the caller's); the stream is the same at any count.
  int threads = 1;
  // Positions per chunk of a parallel encoding (the optimal level: per job
  // of its match search); 0 picks by size and threads. (Tests set a few
  // hundred to make joins fall everywhere.)
  int32_t chunk = 0;
  // Where the chunks' parses stay out of step with the true one (runs,
  // periodic data), the calling thread parses on alone until the data
  // changes. (Tests clear it to make joins fall in such data too.)
  bool aloneWhereOutOfStep = true;
};

// Window indices are 32-bit, and the largest of them lies a little past the
// input's end; inputs up to here keep them in range.
inline constexpr int64_t kLargestInput = kLargestStream - (64 << 10);

// The largest stream for `size` bytes: every byte a literal.
constexpr int64_t CompressBound(int64_t size) { return kHeaderSize + size + (size + 7) / 8; }
// What the encoder's output must have room for: the largest stream and the
// flag byte it may reserve after the last group.
constexpr int64_t EncodeRoom(int64_t size) { return CompressBound(size) + 1; }

// TOVRA_ERROR_ARGUMENT for a level outside 0..4 with no strategy of the
// caller's; TOVRA_ERROR_TOO_LARGE for an input the encoder cannot take:
// past kLargestInput, or at level 0 one whose stream would pass
// kLargestStream.
tovra_status Admissible(int64_t size, const EncodeOptions& options) noexcept;

// Whether the encoder may read an input held in memory in place: the
// levels' searches read nothing outside what they hold, a strategy of the
// caller's is given a copy.
bool ReadsInPlace(const EncodeOptions& options) noexcept;

// Encodes the window's input into out, which has EncodeRoom(size) bytes;
// *streamSize is the stream's size. TOVRA_ERROR_TOO_LARGE for an input past
// kLargestInput or a stream past kLargestStream (at level 0 known before
// anything is written), TOVRA_ERROR_MEMORY.
tovra_status Encode(detail::Window& window, const EncodeOptions& options, uint8_t* out,
                    int64_t* streamSize);

// The same, with the payload handed to `sink` as it is made, stretch by
// stretch, through `buffer` of kSinkBufferSize bytes; the header, which
// holds *payloadSize, is the caller's to write.
inline constexpr int64_t kSinkBufferSize = detail::kStretch + detail::kStretch / 8 + 64;
tovra_status EncodeToSink(detail::Window& window, const EncodeOptions& options, detail::TokenSink& sink,
                          uint8_t* buffer, int64_t* payloadSize);

// The input of a parallel encoding: held in memory, or read through
// readAt, which any thread may call at once (offsets into the input).
struct ParallelInput {
  const uint8_t* data = nullptr;
  detail::Window::SourceAt readAt;
};

// Whether EncodeParallel would use more than one thread for `size` bytes.
bool RunsInParallel(int64_t size, const EncodeOptions& options) noexcept;

// As EncodeToSink, with options.threads threads where that pays (else on
// the calling thread alone). The payload goes to `sink`, and the progress
// calls are made, from the calling thread, with the same positions in the
// same order as by one thread. Exceptions from readAt pass through.
tovra_status EncodeParallel(int32_t size, const ParallelInput& input, const EncodeOptions& options,
                            detail::TokenSink& sink, int64_t* payloadSize);

// The decoded size of the stream's complete tokens (the header is not
// read), and whether it ends inside a token.
struct Extent {
  int64_t size = 0;
  bool truncated = false;
};
Extent DecodedExtent(const uint8_t* stream, int64_t streamSize) noexcept;

// Room the decoder may use past the data it writes, to copy in whole words.
inline constexpr int64_t kDecodeSlack = 32;

// Decodes a whole stream into dst, writing nothing past dstCapacity; it is
// fastest with kDecodeSlack bytes to spare. *written counts the bytes
// decoded, also when the stream is truncated (TOVRA_ERROR_TRUNCATED, after
// the progress calls up to that point) or the data does not fit
// (TOVRA_ERROR_DST_TOO_SMALL, once dst is full). Called with a progress
// report, it ends with (streamSize, streamSize).
tovra_status Decode(const uint8_t* stream, int64_t streamSize, uint8_t* dst, int64_t dstCapacity,
                    int64_t* written, const Progress& progress);

// Decodes a stream of streamSize bytes read through `read` (which must give
// them all: TOVRA_ERROR_TRUNCATED when it ends early), handing the data to
// `write` as it is decoded; memory is a window's history and two buffers.
// TOVRA_ERROR_IO when a callback fails. The progress calls are those of
// Decode.
tovra_status DecodeStream(tovra_read_fn read, void* readContext, int64_t streamSize, tovra_write_fn write,
                          void* writeContext, const Progress& progress, int64_t* decoded);

}  // namespace tovra::core
