// tovra for C++: every call of the C API (tovra.h), with failures as
// exceptions (tovra::Error, which carries the status), buffers as any
// contiguous range of bytes, and classes that own a compressor and hold
// options. Header only, C++17 or later.
#ifndef TOVRA_HPP
#define TOVRA_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "tovra.hpp needs C++17 or later (tovra.h alone works from C99 and any C++)"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) >= 202002L
#include <span>  // as before 1.3, for callers that pass std::span
#endif

#include "tovra.h"

namespace tovra {

class Error : public std::runtime_error {
 public:
  explicit Error(tovra_status status) : std::runtime_error(tovra_status_string(status)), status_(status) {}
  tovra_status status() const noexcept { return status_; }
  // The status as the enumeration names it ("TOVRA_ERROR_TRUNCATED").
  const char* name() const noexcept { return tovra_status_name(status_); }

 private:
  tovra_status status_;
};

inline void Check(tovra_status status) {
  if (status != TOVRA_OK) throw Error(status);
}

inline const char* version() noexcept { return tovra_version(); }
inline const char* status_name(tovra_status status) noexcept { return tovra_status_name(status); }
inline const char* status_string(tovra_status status) noexcept { return tovra_status_string(status); }
inline std::size_t compress_bound(std::size_t size) noexcept { return tovra_compress_bound(size); }

// The bytes of a contiguous range: a pointer and a size, or anything with
// std::data and std::size whose elements are trivially copyable
// (std::vector, std::string, std::array, std::span, ...).
class ByteView {
 public:
  ByteView() noexcept = default;
  ByteView(const void* data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <class Range,
            class Element = std::remove_pointer_t<decltype(std::data(std::declval<const Range&>()))>,
            class = std::enable_if_t<std::is_trivially_copyable_v<Element> &&
                                     !std::is_same_v<std::decay_t<Range>, ByteView>>,
            class = decltype(std::size(std::declval<const Range&>()))>
  ByteView(const Range& range) noexcept  // NOLINT: converts as a span would
      : data_(std::data(range)), size_(std::size(range) * sizeof(Element)) {}

  const void* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

// tovra_options with its defaults (no progress, one thread) set.
class Options {
 public:
  Options() noexcept { tovra_options_init(&options_); }

  Options& progress(tovra_progress_fn call, void* context) noexcept {
    options_.progress = call;
    options_.progress_context = context;
    return *this;
  }
  // Calls callback(position, total), which must not throw: a function (or
  // a lambda that captures nothing), or any callable object, which must
  // then outlive the calls made with these options.
  Options& progress(void (*callback)(int32_t position, int32_t total)) noexcept {
    // A function is held as the context itself, as every system's C ABI
    // lets a pointer to one pass through a void*.
    return progress(
        [](void* context, int32_t position, int32_t total) {
          reinterpret_cast<void (*)(int32_t, int32_t)>(context)(position, total);
        },
        reinterpret_cast<void*>(callback));
  }
  template <class Callback, class = std::enable_if_t<!std::is_function_v<Callback>>>
  Options& progress(Callback& callback) noexcept {
    return progress([](void* context, int32_t position,
                       int32_t total) { (*static_cast<Callback*>(context))(position, total); },
                    &callback);
  }
  Options& threads(int count) noexcept {
    options_.threads = count;
    return *this;
  }
  Options& in_order(bool on) noexcept {
    options_.in_order = on;
    return *this;
  }
  Options& ignore_header(bool on) noexcept {
    options_.ignore_header = on;
    return *this;
  }

  const tovra_options* get() const noexcept { return &options_; }
  tovra_options& raw() noexcept { return options_; }

 private:
  tovra_options options_;
};

namespace detail {

inline const tovra_options* OptionsOf(const Options* options) noexcept {
  return options != nullptr ? options->get() : nullptr;
}

// A compression into a vector of the largest stream's size, cut to the
// stream's.
template <class Call>
std::vector<std::byte> MadeInto(std::size_t bound, Call&& call) {
  std::vector<std::byte> out(bound);
  std::size_t size = 0;
  Check(call(out.data(), out.size(), &size));
  out.resize(size);
  return out;
}

// Calls through the C API to callables of the caller's, and an exception
// of theirs carried across it, to be thrown again once the call is back.
template <class Read, class Write>
struct Callbacks {
  Read& read;
  Write& write;
  std::exception_ptr failure;

  static std::ptrdiff_t Reads(void* context, void* buffer, std::size_t size) noexcept {
    auto* self = static_cast<Callbacks*>(context);
    try {
      return static_cast<std::ptrdiff_t>(self->read(buffer, size));
    } catch (...) {
      self->failure = std::current_exception();
      return -1;
    }
  }
  static int Writes(void* context, const void* data, std::size_t size) noexcept {
    auto* self = static_cast<Callbacks*>(context);
    try {
      self->write(data, size);
      return 0;
    } catch (...) {
      self->failure = std::current_exception();
      return 1;
    }
  }
  void Check(tovra_status status) const {
    if (failure) std::rethrow_exception(failure);
    tovra::Check(status);
  }
};

}  // namespace detail

// ---- buffers -------------------------------------------------------------

// The stream for `data` at `level` (0..3, or TOVRA_LEVEL_OPTIMAL; the
// program's default is TOVRA_LEVEL_DEFAULT, 2).
inline std::vector<std::byte> compress(ByteView data, int level = TOVRA_LEVEL_DEFAULT,
                                       const Options* options = nullptr) {
  return detail::MadeInto(compress_bound(data.size()) + 1,
                          [&](void* dst, std::size_t capacity, std::size_t* size) {
                            return tovra_compress_with(data.data(), data.size(), dst, capacity, size, level,
                                                       detail::OptionsOf(options));
                          });
}
// Into dst: the stream's size.
inline std::size_t compress_into(ByteView data, void* dst, std::size_t capacity,
                                 int level = TOVRA_LEVEL_DEFAULT, const Options* options = nullptr) {
  std::size_t size = 0;
  Check(
      tovra_compress_with(data.data(), data.size(), dst, capacity, &size, level, detail::OptionsOf(options)));
  return size;
}

// The size of the data that `stream` holds.
inline std::size_t decompressed_size(ByteView stream) {
  std::size_t size = 0;
  Check(tovra_decompressed_size(stream.data(), stream.size(), &size));
  return size;
}

// The data that `stream` holds.
inline std::vector<std::byte> decompress(ByteView stream, const Options* options = nullptr) {
  std::vector<std::byte> out(decompressed_size(stream));
  std::size_t size = 0;
  Check(tovra_decompress_with(stream.data(), stream.size(), out.data(), out.size(), &size,
                              detail::OptionsOf(options)));
  out.resize(size);
  return out;
}
// Into dst: the data's size.
inline std::size_t decompress_into(ByteView stream, void* dst, std::size_t capacity,
                                   const Options* options = nullptr) {
  std::size_t size = 0;
  Check(
      tovra_decompress_with(stream.data(), stream.size(), dst, capacity, &size, detail::OptionsOf(options)));
  return size;
}

// Bit k set when level k (0..3) makes exactly this stream of its data.
inline unsigned stream_levels(ByteView stream) {
  unsigned levels = 0;
  Check(tovra_stream_levels(stream.data(), stream.size(), &levels));
  return levels;
}

// A compressor used again, owned: freed with the object. One thread at a
// time may use it.
class Compressor {
 public:
  Compressor() : compressor_(tovra_compressor_new()) {
    if (compressor_ == nullptr) throw Error(TOVRA_ERROR_MEMORY);
  }
  ~Compressor() { tovra_compressor_free(compressor_); }
  Compressor(Compressor&& other) noexcept : compressor_(std::exchange(other.compressor_, nullptr)) {}
  Compressor& operator=(Compressor&& other) noexcept {
    if (this != &other) {
      tovra_compressor_free(compressor_);
      compressor_ = std::exchange(other.compressor_, nullptr);
    }
    return *this;
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // As tovra::compress and compress_into, through this compressor.
  std::vector<std::byte> compress(ByteView data, int level = TOVRA_LEVEL_DEFAULT,
                                  const Options* options = nullptr) {
    return detail::MadeInto(compress_bound(data.size()) + 1,
                            [&](void* dst, std::size_t capacity, std::size_t* size) {
                              return tovra_compress_using(compressor_, data.data(), data.size(), dst,
                                                          capacity, size, level, detail::OptionsOf(options));
                            });
  }
  std::size_t compress_into(ByteView data, void* dst, std::size_t capacity, int level = TOVRA_LEVEL_DEFAULT,
                            const Options* options = nullptr) {
    std::size_t size = 0;
    Check(tovra_compress_using(compressor_, data.data(), data.size(), dst, capacity, &size, level,
                               detail::OptionsOf(options)));
    return size;
  }

  tovra_compressor* get() const noexcept { return compressor_; }

 private:
  tovra_compressor* compressor_;
};

// ---- streaming -------------------------------------------------------------
// read(void* buffer, size_t size) gives how many bytes it read (0 only at
// the end, negative on a failure); write(const void* data, size_t size)
// takes them all. Either may throw: the call ends, and the exception comes
// out of it.

struct CompressedStream {
  std::array<unsigned char, 4> header;  // for the caller to put in front
  std::size_t stream_size;              // header included
};

template <class Read, class Write>
CompressedStream compress_stream(Read&& read, std::size_t src_size, Write&& write,
                                 int level = TOVRA_LEVEL_DEFAULT, const Options* options = nullptr) {
  detail::Callbacks<std::remove_reference_t<Read>, std::remove_reference_t<Write>> callbacks{read, write,
                                                                                             nullptr};
  CompressedStream made{};
  callbacks.Check(tovra_compress_stream(callbacks.Reads, &callbacks, src_size, callbacks.Writes, &callbacks,
                                        level, detail::OptionsOf(options), made.header.data(),
                                        &made.stream_size));
  return made;
}

// The data's size.
template <class Read, class Write>
std::size_t decompress_stream(Read&& read, std::size_t src_size, Write&& write,
                              const Options* options = nullptr) {
  detail::Callbacks<std::remove_reference_t<Read>, std::remove_reference_t<Write>> callbacks{read, write,
                                                                                             nullptr};
  std::size_t size = 0;
  callbacks.Check(tovra_decompress_stream(callbacks.Reads, &callbacks, src_size, callbacks.Writes, &callbacks,
                                          detail::OptionsOf(options), &size));
  return size;
}

// ---- push calls ------------------------------------------------------------
// The caller pushes the input a piece at a time and takes the output into
// room of its own (see tovra.h): each call says how much of each it took
// and gave. A call that fills the room may have more: call again until one
// leaves some. Or, into a vector, a call takes all its input and appends
// all it makes.

// What a push took of the input and wrote into the room.
struct Pushed {
  std::size_t used;
  std::size_t made;
};

namespace detail {

// Calls `step(room, capacity)`, which gives what it took and made, into
// the end of `out`, in rooms that grow, until it has taken all `size`
// bytes and a call leaves room; returns the bytes appended.
template <class Step>
std::size_t AppendAll(std::vector<std::byte>& out, std::size_t size, Step&& step) {
  const std::size_t start = out.size();
  std::size_t room = std::size_t{1} << 16;
  for (std::size_t used = 0;;) {
    const std::size_t at = out.size();
    out.resize(at + room);
    const Pushed p = step(used, out.data() + at, room);
    out.resize(at + p.made);
    used += p.used;
    if (used == size && p.made < room) return out.size() - start;
    if (p.made == room && room < (std::size_t{1} << 24)) room *= 2;
  }
}

}  // namespace detail

// A decoder of one stream after another, owned: freed with the object.
// One thread at a time may use it.
class Decoder {
 public:
  explicit Decoder(const Options* options = nullptr) {
    Check(tovra_decoder_new(detail::OptionsOf(options), &decoder_));
  }
  ~Decoder() { tovra_decoder_free(decoder_); }
  Decoder(Decoder&& other) noexcept : decoder_(std::exchange(other.decoder_, nullptr)) {}
  Decoder& operator=(Decoder&& other) noexcept {
    if (this != &other) {
      tovra_decoder_free(decoder_);
      decoder_ = std::exchange(other.decoder_, nullptr);
    }
    return *this;
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The next bytes of the stream, as far as their data has room in dst.
  Pushed push(ByteView in, void* dst, std::size_t capacity) {
    Pushed p{};
    Check(tovra_decoder_push(decoder_, in.data(), in.size(), &p.used, dst, capacity, &p.made));
    return p;
  }
  // The stream's end: what is still held, into dst (the bytes written). A
  // stream cut short throws tovra::Error with TOVRA_ERROR_TRUNCATED.
  std::size_t finish(void* dst, std::size_t capacity) {
    std::size_t made = 0;
    Check(tovra_decoder_finish(decoder_, dst, capacity, &made));
    return made;
  }
  // All of `in`, its data appended to `out` (as much as it expands to):
  // the bytes appended.
  std::size_t push(ByteView in, std::vector<std::byte>& out) {
    const auto* bytes = static_cast<const std::byte*>(in.data());
    return detail::AppendAll(out, in.size(), [&](std::size_t at, std::byte* room, std::size_t capacity) {
      return push(ByteView(bytes + at, in.size() - at), room, capacity);
    });
  }
  std::size_t finish(std::vector<std::byte>& out) {
    return detail::AppendAll(out, 0, [&](std::size_t, std::byte* room, std::size_t capacity) {
      return Pushed{0, finish(room, capacity)};
    });
  }

  tovra_decoder* get() const noexcept { return decoder_; }

 private:
  tovra_decoder* decoder_ = nullptr;
};

// An encoder of one stream after another at a level, owned: freed with
// the object. One thread at a time may use it.
class Encoder {
 public:
  explicit Encoder(int level = TOVRA_LEVEL_DEFAULT, const Options* options = nullptr) {
    Check(tovra_encoder_new(level, detail::OptionsOf(options), &encoder_));
  }
  ~Encoder() { tovra_encoder_free(encoder_); }
  Encoder(Encoder&& other) noexcept : encoder_(std::exchange(other.encoder_, nullptr)) {}
  Encoder& operator=(Encoder&& other) noexcept {
    if (this != &other) {
      tovra_encoder_free(encoder_);
      encoder_ = std::exchange(other.encoder_, nullptr);
    }
    return *this;
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // What a finish wrote, and (once the stream is all out) its header, for
  // the stream's first 4 bytes in place of the placeholder, and its size.
  struct Finished {
    std::size_t made;
    std::array<unsigned char, 4> header;
    std::size_t stream_size;
  };

  // The next bytes of the data; the stream so far into dst (first of all
  // TOVRA_HEADER_PENDING, but with options.in_order).
  Pushed push(ByteView in, void* dst, std::size_t capacity) {
    Pushed p{};
    Check(tovra_encoder_push(encoder_, in.data(), in.size(), &p.used, dst, capacity, &p.made));
    return p;
  }
  Finished finish(void* dst, std::size_t capacity) {
    Finished f{};
    Check(tovra_encoder_finish(encoder_, dst, capacity, &f.made, f.header.data(), &f.stream_size));
    return f;
  }
  // All of `in`, the stream it makes appended to `out`: the bytes appended.
  std::size_t push(ByteView in, std::vector<std::byte>& out) {
    const auto* bytes = static_cast<const std::byte*>(in.data());
    return detail::AppendAll(out, in.size(), [&](std::size_t at, std::byte* room, std::size_t capacity) {
      return push(ByteView(bytes + at, in.size() - at), room, capacity);
    });
  }
  // The rest of the stream appended to `out`: made is the bytes appended.
  // A caller that holds the whole stream puts the header over its first 4
  // bytes (but with in_order).
  Finished finish(std::vector<std::byte>& out) {
    Finished f{};
    const std::size_t made =
        detail::AppendAll(out, 0, [&](std::size_t, std::byte* room, std::size_t capacity) {
          f = finish(room, capacity);
          return Pushed{0, f.made};
        });
    f.made = made;
    return f;
  }

  tovra_encoder* get() const noexcept { return encoder_; }

 private:
  tovra_encoder* encoder_ = nullptr;
};

}  // namespace tovra

#endif  // TOVRA_HPP
