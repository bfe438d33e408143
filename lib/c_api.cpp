// The C API over the core: arguments checked, work memory for a stream that
// is made aside, and no exception let out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "lib/c_options.h"
#include "lib/core.h"
#include "lib/encode/cores.h"
#include "lib/encode/streamed_input.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "lib/stream_levels.h"
#include "lib/tovra.h"

namespace {

using namespace tovra;
using namespace tovra::api;

// The payload into a buffer of known room (no more is ever written).
struct BoundedOut {
  uint8_t* at;
  size_t room;
  size_t used = 0;
};
void TakeBounded(void* context, const uint8_t* bytes, size_t size) {
  auto& out = *static_cast<BoundedOut*>(context);
  if (size > out.room - out.used) {
    out.used = out.room + 1;  // past the room: too small
    out.room = 0;
    return;
  }
  std::memcpy(out.at + out.used, bytes, size);
  out.used += size;
}

tovra_status CompressInParallel(const void* src, int32_t n, void* dst, size_t dstCapacity, size_t* dstSize,
                                const core::EncodeOptions& encode) {
  try {
    const auto bound = static_cast<size_t>(core::CompressBound(n));
    detail::Buffer work;
    auto* out = static_cast<uint8_t*>(dst);
    if (dstCapacity < bound) {
      work = detail::AllocateBuffer(bound);
      if (!work) return TOVRA_ERROR_MEMORY;
      out = work.get();
    }
    BoundedOut payload{out + kHeaderSize, bound - kHeaderSize};
    detail::TokenSink sink{TakeBounded, &payload};
    core::ParallelInput input;
    input.data = static_cast<const uint8_t*>(src);
    int64_t size = 0;
    if (const tovra_status s = core::EncodeParallel(n, input, encode, sink, &size); s != TOVRA_OK) return s;
    detail::StoreHeader(out, size);
    const auto made = static_cast<size_t>(kHeaderSize + size);
    if (work) {
      if (made > dstCapacity) return TOVRA_ERROR_DST_TOO_SMALL;
      std::memcpy(dst, work.get(), made);
    }
    *dstSize = made;
    return TOVRA_OK;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
}

// With `memory`, the encoder's and the call's own buffers are those kept
// in it between calls.
tovra_status Compress(const void* src, size_t srcSize, void* dst, size_t dstCapacity, size_t* dstSize,
                      int level, const tovra_options* options, core::EncoderMemory* memory = nullptr) {
  if ((src == nullptr && srcSize != 0) || (dst == nullptr && dstCapacity != 0) || dstSize == nullptr)
    return TOVRA_ERROR_ARGUMENT;
  core::EncodeOptions encode;
  if (const tovra_status s = EncodeOptionsFor(level, options, srcSize, encode); s != TOVRA_OK) return s;
  if (Overlap(src, srcSize, dst, dstCapacity)) return TOVRA_ERROR_ARGUMENT;
  const auto n = static_cast<int32_t>(srcSize);
  const int64_t room = core::EncodeRoom(n);
  if (!encode.strategy && kLevels[level].parse == Parse::Literals &&
      dstCapacity < static_cast<uint64_t>(core::CompressBound(n)))
    return TOVRA_ERROR_DST_TOO_SMALL;  // its size is known
  if (core::RunsInParallel(n, encode)) return CompressInParallel(src, n, dst, dstCapacity, dstSize, encode);
  encode.memory = memory;
  try {
    const auto* data = static_cast<const uint8_t*>(src);
    detail::Window window =
        !core::ReadsInPlace(encode)
            ? detail::Window(n, detail::Window::Source([&data](uint8_t* to, int32_t count) {
                               detail::CopyForward(to, data, static_cast<size_t>(count));
                               data += count;
                             }))
        : memory != nullptr ? detail::Window(n, data, memory->window)
                            : detail::Window(n, data);
    int64_t made = 0;
    if (dstCapacity >= static_cast<uint64_t>(room)) {
      const tovra_status s = core::Encode(window, encode, static_cast<uint8_t*>(dst), &made);
      if (s != TOVRA_OK) return s;
    } else {
      detail::BufferSlot own;
      detail::BufferSlot& work = memory != nullptr ? memory->stream : own;
      if (!work.AtLeast(static_cast<size_t>(room))) return TOVRA_ERROR_MEMORY;
      const tovra_status s = core::Encode(window, encode, work.bytes.get(), &made);
      if (s != TOVRA_OK) return s;
      if (static_cast<uint64_t>(made) > dstCapacity) return TOVRA_ERROR_DST_TOO_SMALL;
      std::memcpy(dst, work.bytes.get(), static_cast<size_t>(made));
    }
    *dstSize = static_cast<size_t>(made);
    return TOVRA_OK;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;  // the window's buffer; callbacks do not throw
  }
}

tovra_status Measure(const void* src, size_t srcSize, core::Header header, core::Extent& extent) {
  if (src == nullptr && srcSize != 0) return TOVRA_ERROR_ARGUMENT;
  if (srcSize > static_cast<uint64_t>(kLargestStream)) return TOVRA_ERROR_TOO_LARGE;
  extent = core::DecodedExtent(static_cast<const uint8_t*>(src), static_cast<int64_t>(srcSize), header);
  if (extent.truncated || extent.cutShort) return TOVRA_ERROR_TRUNCATED;
  if (extent.size > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  return TOVRA_OK;
}

tovra_status Decompress(const void* src, size_t srcSize, void* dst, size_t dstCapacity, size_t* dstSize,
                        const tovra_options* options) {
  if ((dst == nullptr && dstCapacity != 0) || dstSize == nullptr || !OptionsValid(options))
    return TOVRA_ERROR_ARGUMENT;
  core::Extent extent;
  if (const tovra_status s = Measure(src, srcSize, HeaderUse(options), extent); s != TOVRA_OK) return s;
  if (Overlap(src, srcSize, dst, dstCapacity)) return TOVRA_ERROR_ARGUMENT;
  if (static_cast<uint64_t>(extent.size) > dstCapacity) return TOVRA_ERROR_DST_TOO_SMALL;
  int64_t written = 0;
  try {
    // The data's size as the capacity: the decoder copies in whole words
    // while it has room to spare and finishes exactly, so nothing past the
    // data is written.
    const tovra_status s =
        core::Decode(static_cast<const uint8_t*>(src), static_cast<int64_t>(srcSize),
                     static_cast<uint8_t*>(dst), extent.size, &written, ProgressOf(options));
    if (s != TOVRA_OK) return s;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
  *dstSize = static_cast<size_t>(written);
  return TOVRA_OK;
}

// A callback that failed, or a source that ended early, while the core
// reads or writes through it.
struct CallbackFailed {};
// Kept apart from CallbackFailed because CompressStream reports it as a truncated input, not as an
// I/O error.
struct SourceEnded {};

// Up to `count` bytes from the caller's source: fewer only at its end.
int64_t ReadFully(tovra_read_fn read, void* context, uint8_t* to, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ptrdiff_t got = read(context, to + done, static_cast<size_t>(count - done));
    if (got < 0) throw CallbackFailed{};
    if (got == 0) break;
    done += std::min<int64_t>(got, count - done);
  }
  return done;
}

// Exactly `count` bytes from `offset` of the caller's positional source,
// from any thread.
void ReadAtFully(tovra_read_at_fn readAt, void* context, uint8_t* to, int64_t offset, int32_t count) {
  int64_t done = 0;
  while (done < count) {
    const ptrdiff_t got =
        readAt(context, to + done, static_cast<size_t>(count - done), static_cast<uint64_t>(offset + done));
    if (got < 0) throw CallbackFailed{};
    if (got == 0) throw SourceEnded{};
    done += std::min<int64_t>(got, count - done);
  }
}

// The caller's source that can be read at any offset (tovra_options.read_at).
struct PositionalSource {
  tovra_read_at_fn read = nullptr;
  void* context = nullptr;
};
PositionalSource PositionalSourceOf(const tovra_options* options) {
  if (!OptionsHold(options, offsetof(tovra_options, read_at_context), sizeof(void*))) return {};
  return {options->read_at, options->read_at_context};
}

// How far a source read for several threads is read ahead of them.
constexpr int64_t kReadAhead = 4 << 20;

// Where the payload goes: to the caller's write as it is made, or, for
// in_order, held in memory in parts of a MiB until the header is known.
class PayloadOut {
 public:
  PayloadOut(tovra_write_fn write, void* context, bool held)
      : write_(write), context_(context), held_(held) {}

  detail::TokenSink Sink() { return detail::TokenSink{Take, this}; }

  // The header, then what was held.
  void Finish(const unsigned char* header) {
    if (!held_) return;
    Send(header, kHeaderSize);
    for (const std::vector<uint8_t>& part : parts_) Send(part.data(), part.size());
  }

 private:
  static constexpr size_t kPart = 1 << 20;
  static void Take(void* context, const uint8_t* bytes, size_t size) {
    auto& out = *static_cast<PayloadOut*>(context);
    if (!out.held_) return out.Send(bytes, size);
    while (size > 0) {
      if (out.parts_.empty() || out.parts_.back().size() == kPart) out.parts_.emplace_back().reserve(kPart);
      std::vector<uint8_t>& part = out.parts_.back();
      const size_t n = std::min(size, kPart - part.size());
      part.insert(part.end(), bytes, bytes + n);
      bytes += n;
      size -= n;
    }
  }
  void Send(const void* bytes, size_t size) {
    if (write_(context_, bytes, size) != 0) throw CallbackFailed{};
  }

  tovra_write_fn write_;
  void* context_;
  bool held_;
  std::vector<std::vector<uint8_t>> parts_;
};

// The payload of `srcSize` bytes (or as many as the source has, up to the
// largest input) into the sink; *inputSize is how many were read.
tovra_status EncodeFromSource(tovra_read_fn read, void* readContext, const PositionalSource& at,
                              size_t srcSize, const core::EncodeOptions& encode, detail::TokenSink& sink,
                              int64_t* payload) {
  if (at.read != nullptr && srcSize != TOVRA_SIZE_UNKNOWN) {
    // Each thread reads what it parses where it is.
    core::ParallelInput parallel;
    parallel.readAt = [at](uint8_t* to, int64_t offset, int32_t count) {
      ReadAtFully(at.read, at.context, to, offset, count);
    };
    return core::EncodeParallel(static_cast<int32_t>(srcSize), parallel, encode, sink, payload);
  }
  if (srcSize == TOVRA_SIZE_UNKNOWN && core::RunsInParallel(core::kLargestInput, encode)) {
    // Read in chunks as it comes, by all the threads: once the input has
    // shown enough to run on several, at the most it may be, its end found
    // as it is read; else at the size it has.
    detail::StreamedInput input(
        [read, readContext](uint8_t* to, int64_t count) { return ReadFully(read, readContext, to, count); },
        core::kLargestInput, true);
    // Reading the source (a pipe, say) goes on while the threads work.
    input.ReadAhead(kReadAhead);
    const core::Reached first = input.Reach(core::ParallelFrom(encode));
    core::ParallelInput parallel;
    parallel.readAt = [&input](uint8_t* to, int64_t offset, int32_t count) {
      input.ReadAt(to, offset, count);
    };
    parallel.doneBefore = [&input](int64_t offset) { input.DoneBefore(offset); };
    parallel.reserve = [&input](int64_t bytes) { return input.Reserve(bytes); };
    if (!first.ended) parallel.reach = [&input](int64_t offset) { return input.Reach(offset); };
    int32_t size = 0;
    const auto most = static_cast<int32_t>(first.ended ? first.read : core::kLargestInput);
    if (const tovra_status s = core::EncodeParallel(most, parallel, encode, sink, payload, &size);
        s != TOVRA_OK)
      return s;
    uint8_t more = 0;
    if (size == core::kLargestInput && ReadFully(read, readContext, &more, 1) != 0)
      return TOVRA_ERROR_TOO_LARGE;
    return TOVRA_OK;
  }
  if (srcSize == TOVRA_SIZE_UNKNOWN) {
    // Read to its end, on the calling thread.
    detail::Window window(
        [read, readContext](uint8_t* to, int32_t count) {
          return static_cast<int32_t>(ReadFully(read, readContext, to, count));
        },
        static_cast<int32_t>(core::kLargestInput));
    detail::Buffer buffer = detail::AllocateBuffer(static_cast<size_t>(core::kSinkBufferSize));
    if (!buffer) return TOVRA_ERROR_MEMORY;
    if (const tovra_status s = core::EncodeToSink(window, encode, sink, buffer.get(), payload); s != TOVRA_OK)
      return s;
    uint8_t more = 0;
    if (window.Size() == core::kLargestInput && ReadFully(read, readContext, &more, 1) != 0)
      return TOVRA_ERROR_TOO_LARGE;
    return TOVRA_OK;
  }
  const auto n = static_cast<int32_t>(srcSize);
  if (core::RunsInParallel(n, encode)) {
    // The workers read where they are asked; what they read is kept until
    // no parse needs it.
    detail::StreamedInput input(
        [read, readContext](uint8_t* to, int64_t count) { return ReadFully(read, readContext, to, count); },
        n);
    input.ReadAhead(kReadAhead);
    core::ParallelInput parallel;
    parallel.readAt = [&input](uint8_t* to, int64_t offset, int32_t count) {
      input.ReadAt(to, offset, count);
    };
    parallel.doneBefore = [&input](int64_t offset) { input.DoneBefore(offset); };
    parallel.reserve = [&input](int64_t bytes) { return input.Reserve(bytes); };
    try {
      return core::EncodeParallel(n, parallel, encode, sink, payload);
    } catch (const detail::StreamedInput::Ended&) {
      throw SourceEnded{};
    }
  }
  detail::Window window(n, detail::Window::Source([read, readContext](uint8_t* to, int32_t count) {
                          if (ReadFully(read, readContext, to, count) != count) throw SourceEnded{};
                        }));
  detail::Buffer buffer = detail::AllocateBuffer(static_cast<size_t>(core::kSinkBufferSize));
  if (!buffer) return TOVRA_ERROR_MEMORY;
  return core::EncodeToSink(window, encode, sink, buffer.get(), payload);
}

tovra_status CompressStream(tovra_read_fn read, void* readContext, size_t srcSize, tovra_write_fn write,
                            void* writeContext, int level, const tovra_options* options,
                            unsigned char* header, size_t* streamSize) {
  const bool unknown = srcSize == TOVRA_SIZE_UNKNOWN;
  const PositionalSource at = PositionalSourceOf(options);
  if ((read == nullptr && (at.read == nullptr || unknown)) || write == nullptr || header == nullptr ||
      streamSize == nullptr)
    return TOVRA_ERROR_ARGUMENT;
  core::EncodeOptions encode;
  if (const tovra_status s = EncodeOptionsFor(level, options, unknown ? 0 : srcSize, encode); s != TOVRA_OK)
    return s;
  try {
    PayloadOut out(write, writeContext, InOrder(options));
    detail::TokenSink sink = out.Sink();
    int64_t payload = 0;
    if (const tovra_status s = EncodeFromSource(read, readContext, at, srcSize, encode, sink, &payload);
        s != TOVRA_OK)
      return s;
    detail::StoreHeader(header, payload);
    out.Finish(header);
    *streamSize = static_cast<size_t>(kHeaderSize + payload);
    return TOVRA_OK;
  } catch (const SourceEnded&) {
    return TOVRA_ERROR_TRUNCATED;
  } catch (const CallbackFailed&) {
    return TOVRA_ERROR_IO;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
}

// Each status's name and sentence, in the enumeration's order.
struct StatusText {
  const char* name;
  const char* sentence;
};
constexpr StatusText kStatusTexts[] = {
    {"TOVRA_OK", "Success."},
    {"TOVRA_ERROR_ARGUMENT", "An argument is not valid."},
    {"TOVRA_ERROR_TRUNCATED", "The stream is cut short: it ends inside a token or before its header says."},
    {"TOVRA_ERROR_TOO_LARGE", "The input or the result is past the format's limit."},
    {"TOVRA_ERROR_DST_TOO_SMALL", "The destination cannot hold the result."},
    {"TOVRA_ERROR_MEMORY", "Working memory could not be had."},
    {"TOVRA_ERROR_IO", "A read or write callback failed."},
};
static_assert(std::size(kStatusTexts) == TOVRA_ERROR_IO + 1);

// A C caller may pass any value of the enumeration's type, also one that
// C++ holds no enumerator's range to reach: its bits are read as they are.
const StatusText* TextOf(const tovra_status& status) {
  int value = 0;
  static_assert(sizeof value == sizeof status);
  std::memcpy(&value, &status, sizeof value);
  return value >= 0 && value < static_cast<int>(std::size(kStatusTexts)) ? &kStatusTexts[value] : nullptr;
}

}  // namespace

// A compressor used again: the encoder's memory (its tables, the window's
// buffer, the room for a stream made aside), kept from call to call.
struct tovra_compressor {
  tovra::core::EncoderMemory memory;
};

extern "C" {

const char* tovra_version(void) { return TOVRA_VERSION_STRING; }

const char* tovra_status_string(tovra_status status) {
  const StatusText* text = TextOf(status);
  return text != nullptr ? text->sentence : "unknown status";
}

const char* tovra_status_name(tovra_status status) {
  const StatusText* text = TextOf(status);
  return text != nullptr ? text->name : "unknown status";
}

size_t tovra_compress_bound(size_t src_size) {
  // One flag byte per eight literals, rounded up: 9 bytes need 2. Adding 7 before dividing could
  // wrap for sizes near SIZE_MAX.
  const size_t flags = src_size / 8 + (src_size % 8 != 0);
  if (src_size > SIZE_MAX - flags - kHeaderSize) return SIZE_MAX;  // no such input fits anyway
  return src_size + flags + kHeaderSize;
}

void tovra_options_init_size(tovra_options* options, size_t size) {
  if (options == nullptr || size < sizeof options->size) return;
  std::memset(options, 0, size);
  options->size = size;
  if (OptionsHold(options, offsetof(tovra_options, threads), sizeof(int))) options->threads = 1;
}

// What programs built against 1.2 and earlier call: their tovra_options
// ends after `threads`.
void(tovra_options_init)(tovra_options* options) { tovra_options_init_size(options, kOptionsSize12); }

tovra_status tovra_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                            size_t* dst_size, int level) {
  return Compress(src, src_size, dst, dst_capacity, dst_size, level, nullptr);
}

tovra_status tovra_compress_with(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                 size_t* dst_size, int level, const tovra_options* options) {
  return Compress(src, src_size, dst, dst_capacity, dst_size, level, options);
}

tovra_compressor* tovra_compressor_new(void) { return new (std::nothrow) tovra_compressor; }

void tovra_compressor_free(tovra_compressor* compressor) { delete compressor; }

tovra_status tovra_compress_using(tovra_compressor* compressor, const void* src, size_t src_size, void* dst,
                                  size_t dst_capacity, size_t* dst_size, int level,
                                  const tovra_options* options) {
  if (compressor == nullptr) return TOVRA_ERROR_ARGUMENT;
  return Compress(src, src_size, dst, dst_capacity, dst_size, level, options, &compressor->memory);
}

tovra_status tovra_stream_levels(const void* src, size_t src_size, unsigned* levels) {
  if (levels == nullptr) return TOVRA_ERROR_ARGUMENT;
  core::Extent extent;
  if (const tovra_status s = Measure(src, src_size, core::Header::Read, extent); s != TOVRA_OK) return s;
  try {
    return core::StreamLevels(static_cast<const uint8_t*>(src), static_cast<int64_t>(src_size), extent.size,
                              levels);
  } catch (...) {
    return TOVRA_ERROR_MEMORY;  // the windows' buffers
  }
}

tovra_status tovra_decompressed_size(const void* src, size_t src_size, size_t* size) {
  if (size == nullptr) return TOVRA_ERROR_ARGUMENT;
  core::Extent extent;
  if (const tovra_status s = Measure(src, src_size, core::Header::Read, extent); s != TOVRA_OK) return s;
  *size = static_cast<size_t>(extent.size);
  return TOVRA_OK;
}

tovra_status tovra_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                              size_t* dst_size) {
  return Decompress(src, src_size, dst, dst_capacity, dst_size, nullptr);
}

tovra_status tovra_decompress_with(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                   size_t* dst_size, const tovra_options* options) {
  return Decompress(src, src_size, dst, dst_capacity, dst_size, options);
}

tovra_status tovra_compress_stream(tovra_read_fn read, void* read_context, size_t src_size,
                                   tovra_write_fn write, void* write_context, int level,
                                   const tovra_options* options, unsigned char header[4],
                                   size_t* stream_size) {
  return CompressStream(read, read_context, src_size, write, write_context, level, options, header,
                        stream_size);
}

tovra_status tovra_decompress_stream(tovra_read_fn read, void* read_context, size_t src_size,
                                     tovra_write_fn write, void* write_context, const tovra_options* options,
                                     size_t* dst_size) {
  if (read == nullptr || write == nullptr || dst_size == nullptr || !OptionsValid(options))
    return TOVRA_ERROR_ARGUMENT;
  core::StreamDecodeOptions decode;
  decode.progress = ProgressOf(options);
  decode.header = HeaderUse(options);
  int64_t decoded = 0;
  try {
    const tovra_status s =
        core::DecodeStream(read, read_context, static_cast<int64_t>(std::min<uint64_t>(src_size, INT64_MAX)),
                           write, write_context, decode, &decoded);
    if (s != TOVRA_OK) return s;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
  *dst_size = static_cast<size_t>(decoded);
  return TOVRA_OK;
}

}  // extern "C"
