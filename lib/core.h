// The codec's core in C++: buffer to buffer, with status codes for its own
// failures. No I/O and no global state; exceptions from the callbacks it is
// given (progress, a strategy, a window's source) pass through unchanged,
// and its own lack of memory is TOVRA_ERROR_MEMORY. The C API (c_api.cpp)
// is built on it, and is the one way in from outside the library.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/buffer.h"
#include "lib/find/clear_heads.h"
#include "lib/format.h"
#include "lib/levels.h"
#include "lib/tovra.h"
#include "lib/tuning.h"

namespace tovra::detail {
class Window;      // lib/encode/window.h
struct TokenSink;  // lib/encode/token_writer.h
}  // namespace tovra::detail

namespace tovra::core {

// Memory the encoder keeps from one call to the next (a compressor's): the
// finder's tables, the window's buffer and room for a stream made aside,
// each made on first need and used again, so that once a call of a size
// has been made, calls of that size or smaller allocate nothing (on one
// thread). One call at a time may use it.
class EncoderMemory {
 public:
  detail::BufferSlot window;  // the window's buffer
  detail::BufferSlot stream;  // a stream made aside
  // Room for the finder of any level, or null when it cannot be had.
  void* FinderRoom() noexcept;
  // Which of the finder room's chain heads the last finder in it left all
  // zero, and its level (0: none), so that the next one of that level
  // need not clear them.
  detail::ClearHeads finderHeads;

 private:
  detail::Buffer finder_;
};

// A match search of the caller's (tovra_strategy_fn), called once per token.
struct Strategy {
  tovra_strategy_fn call = nullptr;
  void* context = nullptr;

  explicit operator bool() const noexcept { return call != nullptr; }
};

struct EncodeOptions {
  // The level's number (lib/levels.h): a greedy level's tokens through
  // its finder, or TOVRA_LEVEL_OPTIMAL, the smallest stream there is
  // (lib/encode/optimal_parse.h).
  int level = kDefaultLevel;
  // Or a strategy of the caller's, called once per token; the level is then
  // not used.
  Strategy strategy;
  Progress progress;
  // Threads that may encode at once (the greedy levels and the optimal
  // level, no strategy of the caller's); the stream is the same at any
  // count.
  int threads = 1;
  // Memory kept between calls, or none.
  EncoderMemory* memory = nullptr;
  // Positions each thread is given at a time (tovra_options.job_size): a
  // chunk of the greedy levels' parallel parse, a job of the optimal
  // level's match search; 0 for the encoder's own choice. The stream is
  // the same at any size.
  int32_t jobSize = 0;
};

// Window indices are 32-bit, and the largest of them lies a little past the
// input's end; inputs up to here keep them in range.
inline constexpr int64_t kLargestInput = kLargestStream - (64 << 10);

// The largest stream for `size` bytes: every byte a literal.
constexpr int64_t CompressBound(int64_t size) { return kHeaderSize + size + (size + 7) / 8; }
// What the encoder's output must have room for: the largest stream and the
// flag byte it may reserve after the last group.
constexpr int64_t EncodeRoom(int64_t size) { return CompressBound(size) + 1; }

// TOVRA_ERROR_ARGUMENT for a level the encoder does not have, with no
// strategy of the caller's; TOVRA_ERROR_TOO_LARGE for an input the encoder cannot take:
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
tovra_status Encode(detail::Window& window, const EncodeOptions& options, uint8_t* out, int64_t* streamSize);

// The same, with the payload handed to `sink` as it is made, block by
// block, through `buffer` of kSinkBufferSize bytes; the header, which
// holds *payloadSize, is the caller's to write.
inline constexpr int64_t kSinkBufferSize = tuning::kBlock + tuning::kBlock / 8 + 64;
tovra_status EncodeToSink(detail::Window& window, const EncodeOptions& options, detail::TokenSink& sink,
                          uint8_t* buffer, int64_t* payloadSize);

// How far an input of a size not known before has been read: the bytes
// read so far, and whether that is all of it.
struct Reached {
  int64_t read = 0;
  bool ended = false;
};

// The input of a parallel encoding: held in memory, or read through
// readAt, which any thread may call at once (offsets into the input).
struct ParallelInput {
  const uint8_t* data = nullptr;
  // Reads exactly `count` input bytes from input offset `offset` on, or
  // throws (as a window's SourceAt).
  std::function<void(uint8_t* to, int64_t offset, int32_t count)> readAt;
  // When set, told as the stream is made the input offset below which
  // readAt will not be asked again (for a readAt that keeps what it read).
  std::function<void(int64_t offset)> doneBefore;
  // When set, the input's size is not known before it is read, and the
  // size the encoder is given is the most it may be: reads on until
  // `offset` input bytes are read or the input ends, and tells how far it
  // has read. The encoder asks before any parse that may reach `offset`,
  // so that each is made knowing the end where it may matter; readAt gives
  // zero bytes past the end.
  std::function<Reached(int64_t offset)> reach;
  // When set, asked on the calling thread, before the workers start, for
  // room to hold `bytes` more of the input at once (a chunk in flight, for
  // a readAt that keeps what it read): false where that memory cannot be
  // had, and fewer chunks are then put in flight, on fewer threads.
  std::function<bool(int64_t bytes)> reserve;
};

// Whether EncodeParallel would use more than one thread for `size` bytes,
// and the size from which it would (at a greedy level, on threads).
bool RunsInParallel(int64_t size, const EncodeOptions& options) noexcept;
int64_t ParallelFrom(const EncodeOptions& options) noexcept;
// The input's size from which options.threads pay at its level, where
// they may at all (INT64_MAX where not): EncodeParallel's, and at the
// optimal level that of more than one job.
int64_t ThreadsPayFrom(const EncodeOptions& options) noexcept;

// As EncodeToSink, with options.threads threads where that pays (else on
// the calling thread alone). The payload goes to `sink`, and the progress
// calls are made, from the calling thread, with the same positions in the
// same order as by one thread (while the size is not known, against the
// input read so far). Exceptions from readAt and reach pass through. For
// an input of a size not known before (input.reach), `size` is the most it
// may be, and *inputSize, where not null, is told its size.
tovra_status EncodeParallel(int32_t size, const ParallelInput& input, const EncodeOptions& options,
                            detail::TokenSink& sink, int64_t* payloadSize, int32_t* inputSize = nullptr);

// Whether a stream is cut short: its payload is shorter than its header
// says, and its data is not as long as the header says either (some
// encoders of the family store the data's size there). Streams of fewer
// than 4 bytes have no header and are never cut short. The one rule for
// every reader of streams that looks at the header.
constexpr bool CutShort(uint32_t header, int64_t streamSize, int64_t decodedSize) noexcept {
  return streamSize >= kHeaderSize && streamSize - kHeaderSize < int64_t{header} &&
         decodedSize != int64_t{header};
}
// The header of a stream of at least 4 bytes.
constexpr uint32_t HeaderOf(const uint8_t* stream) noexcept {
  return stream[0] | uint32_t{stream[1]} << 8 | uint32_t{stream[2]} << 16 | uint32_t{stream[3]} << 24;
}

// How a stream's header is taken: read, so that a stream cut short is
// TOVRA_ERROR_TRUNCATED, or unseen, as the format's own decoder has it.
enum class Header { Read, Unseen };

// The decoded size of the stream's complete tokens, whether it ends inside
// a token, and (with the header read) whether it is cut short.
struct Extent {
  int64_t size = 0;
  bool truncated = false;
  bool cutShort = false;
};
Extent DecodedExtent(const uint8_t* stream, int64_t streamSize, Header header = Header::Read) noexcept;

// Room the decoder may use past the data it writes, to copy in whole words.
inline constexpr int64_t kDecodeSlack = 32;

// Decodes a whole stream into out, writing nothing past its capacity:
// whole groups are copied in words while kDecodeSlack bytes of room remain
// past what they decode to, and only the last few bytes one at a time.
// *decoded counts the bytes decoded, also when the stream is truncated
// (TOVRA_ERROR_TRUNCATED, after the progress calls up to that point) or the
// data does not fit (TOVRA_ERROR_DST_TOO_SMALL, once out is full). Called
// with a progress report, it ends with (streamSize, streamSize). The
// header is not read: DecodedExtent tells a stream cut short first.
tovra_status Decode(const uint8_t* stream, int64_t streamSize, uint8_t* out, int64_t capacity,
                    int64_t* decoded, const Progress& progress);

struct StreamDecodeOptions {
  Progress progress;
  Header header = Header::Read;
  // The input and output buffers' sizes (tests make them small, so that
  // their edges fall everywhere; the output's is at least 8 KiB and some).
  int64_t inputBuffer = 1 << 20;
  int64_t outputBuffer = 2 << 20;
};

// Decodes a stream read through `read`, handing the data to `write` as it
// is decoded; memory is a window's history and two buffers. At most
// mostBytes are read: a source that ends before (read gives 0) ends the
// stream there. TOVRA_ERROR_TRUNCATED for a stream that ends inside a
// token or is cut short (with the header read; known only at its end, so
// the data before has been handed over), TOVRA_ERROR_TOO_LARGE as soon as
// the stream or its data passes kLargestStream bytes (no byte past the
// limit is handed over), TOVRA_ERROR_IO when a callback fails. The
// progress calls are those of Decode, with mostBytes (at most
// kLargestStream) as the total until the last call, (stream size, stream
// size). *streamSize, where not null,
// is the size of the stream read.
tovra_status DecodeStream(tovra_read_fn read, void* readContext, int64_t mostBytes, tovra_write_fn write,
                          void* writeContext, const StreamDecodeOptions& options, int64_t* decoded,
                          int64_t* streamSize = nullptr);

}  // namespace tovra::core
