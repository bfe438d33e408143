// The C API over the core: arguments checked, work memory for a stream that
// is made aside, and no exception let out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "lib/core.h"
#include "lib/tovra.h"

namespace {

using namespace tovra;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

Progress ProgressOf(const tovra_options* options) {
  Progress progress;
  if (options != nullptr && options->size >= offsetof(tovra_options, progress_context) + sizeof(void*) &&
      options->progress != nullptr) {
    progress.call = options->progress;
    progress.context = options->progress_context;
  }
  return progress;
}

// The encoder's options for a level and the caller's options, once the
// input's size is one it can take.
tovra_status EncodeOptionsFor(int level, const tovra_options* options, size_t srcSize,
                              core::EncodeOptions& encode) {
  if (level < 0 || level > TOVRA_LEVEL_OPTIMAL) return TOVRA_ERROR_ARGUMENT;
  encode.level = level;
  encode.progress = ProgressOf(options);
  if (options != nullptr && options->size >= offsetof(tovra_options, threads) + sizeof(int)) {
    encode.threads = options->threads > 0 ? options->threads
                                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  if (srcSize > static_cast<uint64_t>(core::kLargestInput)) return TOVRA_ERROR_TOO_LARGE;
  return core::Admissible(static_cast<int64_t>(srcSize), encode);
}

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
    const size_t bound = static_cast<size_t>(core::CompressBound(n));
    std::unique_ptr<uint8_t[], FreeDeleter> work;
    uint8_t* out = static_cast<uint8_t*>(dst);
    if (dstCapacity < bound) {
      work.reset(static_cast<uint8_t*>(std::malloc(bound)));
      if (!work) return TOVRA_ERROR_MEMORY;
      out = work.get();
    }
    BoundedOut payload{out + kHeaderSize, bound - kHeaderSize};
    detail::TokenSink sink{TakeBounded, &payload};
    core::ParallelInput input;
    input.data = static_cast<const uint8_t*>(src);
    int64_t size = 0;
    if (const tovra_status s = core::EncodeParallel(n, input, encode, sink, &size); s != TOVRA_OK) return s;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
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

tovra_status Compress(const void* src, size_t srcSize, void* dst, size_t dstCapacity, size_t* dstSize,
                      int level, const tovra_options* options) {
  if ((src == nullptr && srcSize != 0) || (dst == nullptr && dstCapacity != 0) || dstSize == nullptr)
    return TOVRA_ERROR_ARGUMENT;
  core::EncodeOptions encode;
  if (const tovra_status s = EncodeOptionsFor(level, options, srcSize, encode); s != TOVRA_OK) return s;
  const auto n = static_cast<int32_t>(srcSize);
  const int64_t room = core::EncodeRoom(n);
  if (level == 0 && dstCapacity < static_cast<uint64_t>(core::CompressBound(n)))
    return TOVRA_ERROR_DST_TOO_SMALL;  // its size is known
  if (core::RunsInParallel(n, encode)) return CompressInParallel(src, n, dst, dstCapacity, dstSize, encode);
  try {
    detail::Window window(n, static_cast<const uint8_t*>(src));
    int64_t made = 0;
    if (dstCapacity >= static_cast<uint64_t>(room)) {
      const tovra_status s = core::Encode(window, encode, static_cast<uint8_t*>(dst), &made);
      if (s != TOVRA_OK) return s;
    } else {
      std::unique_ptr<uint8_t[], FreeDeleter> work(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(room))));
      if (!work) return TOVRA_ERROR_MEMORY;
      const tovra_status s = core::Encode(window, encode, work.get(), &made);
      if (s != TOVRA_OK) return s;
      if (static_cast<uint64_t>(made) > dstCapacity) return TOVRA_ERROR_DST_TOO_SMALL;
      std::memcpy(dst, work.get(), static_cast<size_t>(made));
    }
    *dstSize = static_cast<size_t>(made);
    return TOVRA_OK;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;  // the window's buffer; callbacks do not throw
  }
}

tovra_status Measure(const void* src, size_t srcSize, core::Extent& extent) {
  if (src == nullptr && srcSize != 0) return TOVRA_ERROR_ARGUMENT;
  if (srcSize > static_cast<uint64_t>(kLargestStream)) return TOVRA_ERROR_TOO_LARGE;
  extent = core::DecodedExtent(static_cast<const uint8_t*>(src), static_cast<int64_t>(srcSize));
  if (extent.truncated) return TOVRA_ERROR_TRUNCATED;
  if (extent.size > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  return TOVRA_OK;
}

tovra_status Decompress(const void* src, size_t srcSize, void* dst, size_t dstCapacity, size_t* dstSize,
                        const tovra_options* options) {
  if ((dst == nullptr && dstCapacity != 0) || dstSize == nullptr) return TOVRA_ERROR_ARGUMENT;
  core::Extent extent;
  if (const tovra_status s = Measure(src, srcSize, extent); s != TOVRA_OK) return s;
  if (static_cast<uint64_t>(extent.size) > dstCapacity) return TOVRA_ERROR_DST_TOO_SMALL;
  int64_t written = 0;
  try {
    const tovra_status s =
        core::Decode(static_cast<const uint8_t*>(src), static_cast<int64_t>(srcSize), static_cast<uint8_t*>(dst),
                     static_cast<int64_t>(std::min<uint64_t>(dstCapacity, kLargestStream + core::kDecodeSlack)),
                     &written, ProgressOf(options));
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
struct SourceEnded {};

void TakeThroughWrite(void* context, const uint8_t* bytes, size_t size) {
  const auto* sink = static_cast<const std::pair<tovra_write_fn, void*>*>(context);
  if (sink->first(sink->second, bytes, size) != 0) throw CallbackFailed{};
}

tovra_status CompressStream(tovra_read_fn read, void* readContext, size_t srcSize, tovra_write_fn write,
                            void* writeContext, int level, const tovra_options* options, unsigned char* header,
                            size_t* streamSize) {
  if (read == nullptr || write == nullptr || header == nullptr || streamSize == nullptr)
    return TOVRA_ERROR_ARGUMENT;
  core::EncodeOptions encode;
  if (const tovra_status s = EncodeOptionsFor(level, options, srcSize, encode); s != TOVRA_OK) return s;
  const auto n = static_cast<int32_t>(srcSize);
  try {
    detail::Window window(n, detail::Window::Source([read, readContext](uint8_t* to, int32_t count) {
      while (count > 0) {
        const ptrdiff_t got = read(readContext, to, static_cast<size_t>(count));
        if (got < 0) throw CallbackFailed{};
        if (got == 0) throw SourceEnded{};
        const auto taken = static_cast<int32_t>(std::min<ptrdiff_t>(got, count));
        to += taken;
        count -= taken;
      }
    }));
    std::unique_ptr<uint8_t[], FreeDeleter> buffer(
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(core::kSinkBufferSize))));
    if (!buffer) return TOVRA_ERROR_MEMORY;
    std::pair<tovra_write_fn, void*> target{write, writeContext};
    detail::TokenSink sink{TakeThroughWrite, &target};
    int64_t payload = 0;
    if (const tovra_status s = core::EncodeToSink(window, encode, sink, buffer.get(), &payload); s != TOVRA_OK)
      return s;
    for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(static_cast<uint32_t>(payload) >> (8 * i));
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

}  // namespace

extern "C" {

const char* tovra_version(void) { return "1.2.0"; }

const char* tovra_status_string(tovra_status status) {
  switch (static_cast<int>(status)) {  // a C caller may pass any value
    case TOVRA_OK: return "Success.";
    case TOVRA_ERROR_ARGUMENT: return "An argument is not valid.";
    case TOVRA_ERROR_TRUNCATED: return "The stream ends inside a token.";
    case TOVRA_ERROR_TOO_LARGE: return "The input or the result is past the format's limit.";
    case TOVRA_ERROR_DST_TOO_SMALL: return "The destination cannot hold the result.";
    case TOVRA_ERROR_MEMORY: return "Working memory could not be had.";
    case TOVRA_ERROR_IO: return "A read or write callback failed.";
  }
  return "unknown status";
}

size_t tovra_compress_bound(size_t src_size) {
  const size_t flags = src_size / 8 + (src_size % 8 != 0);
  if (src_size > SIZE_MAX - flags - kHeaderSize) return SIZE_MAX;  // no such input fits anyway
  return src_size + flags + kHeaderSize;
}

void tovra_options_init(tovra_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->threads = 1;
}

tovra_status tovra_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                            size_t* dst_size, int level) {
  return Compress(src, src_size, dst, dst_capacity, dst_size, level, nullptr);
}

tovra_status tovra_compress_with(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                 size_t* dst_size, int level, const tovra_options* options) {
  return Compress(src, src_size, dst, dst_capacity, dst_size, level, options);
}

tovra_status tovra_decompressed_size(const void* src, size_t src_size, size_t* size) {
  if (size == nullptr) return TOVRA_ERROR_ARGUMENT;
  core::Extent extent;
  if (const tovra_status s = Measure(src, src_size, extent); s != TOVRA_OK) return s;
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

tovra_status tovra_compress_stream(tovra_read_fn read, void* read_context, size_t src_size, tovra_write_fn write,
                                   void* write_context, int level, const tovra_options* options,
                                   unsigned char header[4], size_t* stream_size) {
  return CompressStream(read, read_context, src_size, write, write_context, level, options, header, stream_size);
}

tovra_status tovra_decompress_stream(tovra_read_fn read, void* read_context, size_t src_size, tovra_write_fn write,
                                     void* write_context, const tovra_options* options, size_t* dst_size) {
  if (read == nullptr || write == nullptr || dst_size == nullptr) return TOVRA_ERROR_ARGUMENT;
  if (src_size > static_cast<uint64_t>(kLargestStream)) return TOVRA_ERROR_TOO_LARGE;
  int64_t decoded = 0;
  try {
    const tovra_status s = core::DecodeStream(read, read_context, static_cast<int64_t>(src_size), write,
                                              write_context, ProgressOf(options), &decoded);
    if (s != TOVRA_OK) return s;
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
  if (decoded > kLargestStream) return TOVRA_ERROR_TOO_LARGE;
  *dst_size = static_cast<size_t>(decoded);
  return TOVRA_OK;
}

}  // extern "C"
