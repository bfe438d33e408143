// The C API's push calls: a decoder and an encoder that the caller feeds
// pieces to, over the core's, with arguments checked and no exception let
// out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/c_options.h"
#include "lib/core.h"
#include "lib/decode/push_decoder.h"
#include "lib/encode/push_encoder.h"
#include "lib/encode/token_writer.h"
#include "lib/encoder_thread.h"
#include "lib/held_bytes.h"
#include "lib/tovra.h"

struct tovra_decoder {
  tovra::core::PushDecoder decoder;
};

// The push encoder: on one thread, the core's, a block at a time; on
// several, once the data has shown enough for them (until then held
// here), an EncoderThread. What either makes waits in `held` for the
// caller's room, the placeholder for the header first.
struct tovra_encoder {
  enum class State { Fresh, Streaming, Finishing, Ended };

  tovra_encoder(int levelNumber, const tovra_options& threadOptions, const tovra::core::EncodeOptions& encode,
                bool holdAll, int64_t threadsAt)
      : level(levelNumber),
        options(threadOptions),
        inOrder(holdAll),
        threadsFrom(threadsAt),
        single(WithMemory(encode, &memory)) {}

  static tovra::core::EncodeOptions WithMemory(tovra::core::EncodeOptions encode,
                                               tovra::core::EncoderMemory* memory) {
    encode.memory = memory;
    return encode;
  }

  const int level;
  const tovra_options options;  // for the threads' encoding
  const bool inOrder;
  const int64_t threadsFrom;  // the data's size from which threads are used
  tovra::core::EncoderMemory memory;
  tovra::core::PushEncoder single;
  tovra::api::HeldBytes held;
  std::vector<uint8_t> first;  // data held until the threads start
  std::unique_ptr<tovra::api::EncoderThread> threads;
  State state = State::Fresh;
  bool oneThread = true;  // this stream is made on the calling thread
  int64_t taken = 0;
  unsigned char header[4] = {};
  size_t streamSize = 0;

  static void Hold(void* context, const uint8_t* bytes, size_t size) {
    static_cast<tovra_encoder*>(context)->held.Append(bytes, size);
  }
  tovra::detail::TokenSink sink{Hold, this};
};

namespace {

using namespace tovra;
using namespace tovra::api;

// The checks every push call makes of its buffers.
bool BuffersValid(const void* src, size_t srcSize, const size_t* used, const void* dst, size_t dstCapacity,
                  const size_t* made) {
  return used != nullptr && made != nullptr && (src != nullptr || srcSize == 0) &&
         (dst != nullptr || dstCapacity == 0) && !Overlap(src, srcSize, dst, dstCapacity);
}

using Encoder = tovra_encoder;
constexpr int64_t kNoThreads = INT64_MAX;

// Hands out what is held, as much as fits (of a stream in order, only at
// the finish).
void HandOut(Encoder& e, uint8_t* dst, size_t capacity, size_t* made) {
  if (!e.inOrder || e.state == Encoder::State::Finishing) *made += e.held.Take(dst + *made, capacity - *made);
}

// Room for the threads' output: none while what is held here (the
// placeholder) is not all out.
size_t RoomAfterHeld(const Encoder& e, size_t capacity, size_t made) {
  return e.held.Size() == 0 ? capacity - made : 0;
}

// Any failure ends the stream; the next push starts a new one.
tovra_status Failed(Encoder& e, tovra_status status) {
  e.threads.reset();
  e.held.Clear();
  std::vector<uint8_t>().swap(e.first);
  e.state = Encoder::State::Fresh;
  return status;
}

tovra_status StartStream(Encoder& e) {
  e.threads.reset();
  e.held.Clear();
  e.first.clear();
  e.taken = 0;
  e.streamSize = 0;
  if (!e.inOrder) e.held.Append(reinterpret_cast<const uint8_t*>(TOVRA_HEADER_PENDING), kHeaderSize);
  e.state = Encoder::State::Streaming;
  // Where threads may pay, the data is held until it shows whether they do.
  e.oneThread = e.threadsFrom == kNoThreads;
  return e.oneThread ? e.single.Start(e.sink) : TOVRA_OK;
}

// Data through the one-thread encoder, a block at a time, while the
// stream it makes finds room in dst (all of it, for a stream in order).
tovra_status PushOnOneThread(Encoder& e, const uint8_t* src, size_t size, size_t* used, uint8_t* dst,
                             size_t capacity, size_t* made) {
  for (;;) {
    HandOut(e, dst, capacity, made);
    if (*made == capacity && e.held.Size() > 0 && !e.inOrder) return TOVRA_OK;
    *used += e.single.Take(src + *used, size - *used);
    bool stepped = false;
    if (const tovra_status s = e.single.Step(&stepped); s != TOVRA_OK) return s;
    if (!stepped) return TOVRA_OK;  // all of src is taken, and waits for more
  }
}

// The data held so far given to the one-thread encoder, from now on the
// stream's.
tovra_status TakeHeldOnOneThread(Encoder& e) {
  e.oneThread = true;
  if (const tovra_status s = e.single.Start(e.sink); s != TOVRA_OK) return s;
  size_t used = 0;
  for (bool stepped = true; stepped;) {
    used += e.single.Take(e.first.data() + used, e.first.size() - used);
    if (const tovra_status s = e.single.Step(&stepped); s != TOVRA_OK) return s;
  }
  std::vector<uint8_t>().swap(e.first);
  return TOVRA_OK;
}

tovra_status Push(Encoder& e, const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                  size_t* made) {
  if (e.oneThread) return PushOnOneThread(e, src, size, used, dst, capacity, made);
  HandOut(e, dst, capacity, made);
  if (!e.threads) {
    const size_t n = std::min(size, static_cast<size_t>(e.threadsFrom) - e.first.size());
    e.first.insert(e.first.end(), src, src + n);
    *used = n;
    if (e.first.size() < static_cast<size_t>(e.threadsFrom)) return TOVRA_OK;
    try {
      e.threads = std::make_unique<api::EncoderThread>(e.level, e.options, e.first, e.inOrder);
      std::vector<uint8_t>().swap(e.first);
    } catch (...) {
      // No thread can be had: the calling thread makes the stream, as the
      // other calls do without.
      if (const tovra_status s = TakeHeldOnOneThread(e); s != TOVRA_OK) return s;
      size_t usedThere = 0;
      const tovra_status s = PushOnOneThread(e, src + n, size - n, &usedThere, dst, capacity, made);
      *used += usedThere;
      return s;
    }
  }
  size_t usedThere = 0;
  size_t madeThere = 0;
  const tovra_status s = e.threads->Push(src + *used, size - *used, &usedThere, dst + *made,
                                         RoomAfterHeld(e, capacity, *made), &madeThere);
  *used += usedThere;
  *made += madeThere;
  return s;
}

// The data's end on one thread: the encoder's last tokens (after the data
// held, where it stayed under what threads pay for), and the header.
tovra_status EndOnOneThread(Encoder& e) {
  if (!e.oneThread) {
    if (const tovra_status s = TakeHeldOnOneThread(e); s != TOVRA_OK) return s;
  }
  int64_t payload = 0;
  if (const tovra_status s = e.single.Finish(&payload); s != TOVRA_OK) return s;
  detail::StoreHeader(e.header, payload);
  e.streamSize = static_cast<size_t>(kHeaderSize + payload);
  if (e.inOrder) e.held.Prepend(e.header, kHeaderSize);
  return TOVRA_OK;
}

}  // namespace

extern "C" {

tovra_status tovra_decoder_new(const tovra_options* options, tovra_decoder** decoder) {
  if (decoder == nullptr) return TOVRA_ERROR_ARGUMENT;
  *decoder = nullptr;
  if (!OptionsValid(options)) return TOVRA_ERROR_ARGUMENT;  // never initialised, say
  try {
    *decoder = new tovra_decoder{core::PushDecoder(ProgressOf(options), HeaderUse(options))};
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
  return TOVRA_OK;
}

void tovra_decoder_free(tovra_decoder* decoder) { delete decoder; }

tovra_status tovra_decoder_push(tovra_decoder* decoder, const void* src, size_t src_size, size_t* src_used,
                                void* dst, size_t dst_capacity, size_t* dst_size) {
  if (decoder == nullptr || !BuffersValid(src, src_size, src_used, dst, dst_capacity, dst_size))
    return TOVRA_ERROR_ARGUMENT;
  return decoder->decoder.Push(static_cast<const uint8_t*>(src), src_size, src_used,
                               static_cast<uint8_t*>(dst), dst_capacity, dst_size);
}

tovra_status tovra_decoder_finish(tovra_decoder* decoder, void* dst, size_t dst_capacity, size_t* dst_size) {
  if (decoder == nullptr || dst_size == nullptr || (dst == nullptr && dst_capacity != 0))
    return TOVRA_ERROR_ARGUMENT;
  return decoder->decoder.Finish(static_cast<uint8_t*>(dst), dst_capacity, dst_size);
}

tovra_status tovra_encoder_new(int level, const tovra_options* options, tovra_encoder** encoder) {
  if (encoder == nullptr) return TOVRA_ERROR_ARGUMENT;
  *encoder = nullptr;
  if (!OptionsValid(options)) return TOVRA_ERROR_ARGUMENT;  // never initialised, say
  core::EncodeOptions encode;
  if (const tovra_status s = EncodeOptionsFor(level, options, 0, encode); s != TOVRA_OK) return s;
  tovra_options threads;
  tovra_options_init(&threads);
  threads.threads = encode.threads;
  threads.progress = encode.progress.call;
  threads.progress_context = encode.progress.context;
  try {
    *encoder = new tovra_encoder(level, threads, encode, InOrder(options), core::ThreadsPayFrom(encode));
  } catch (...) {
    return TOVRA_ERROR_MEMORY;
  }
  return TOVRA_OK;
}

void tovra_encoder_free(tovra_encoder* encoder) { delete encoder; }

tovra_status tovra_encoder_push(tovra_encoder* encoder, const void* src, size_t src_size, size_t* src_used,
                                void* dst, size_t dst_capacity, size_t* dst_size) {
  if (encoder == nullptr || !BuffersValid(src, src_size, src_used, dst, dst_capacity, dst_size))
    return TOVRA_ERROR_ARGUMENT;
  Encoder& e = *encoder;
  *src_used = 0;
  *dst_size = 0;
  if (e.state == Encoder::State::Finishing) return TOVRA_ERROR_ARGUMENT;
  if (e.state != Encoder::State::Streaming) {
    if (const tovra_status s = StartStream(e); s != TOVRA_OK) return Failed(e, s);
  }
  if (src_size > static_cast<uint64_t>(core::kLargestInput - e.taken))
    return Failed(e, TOVRA_ERROR_TOO_LARGE);
  const tovra_status s = Push(e, static_cast<const uint8_t*>(src), src_size, src_used,
                              static_cast<uint8_t*>(dst), dst_capacity, dst_size);
  e.taken += static_cast<int64_t>(*src_used);
  return s == TOVRA_OK ? TOVRA_OK : Failed(e, s);
}

tovra_status tovra_encoder_finish(tovra_encoder* encoder, void* dst, size_t dst_capacity, size_t* dst_size,
                                  unsigned char header[4], size_t* stream_size) {
  if (encoder == nullptr || dst_size == nullptr || header == nullptr || stream_size == nullptr ||
      (dst == nullptr && dst_capacity != 0))
    return TOVRA_ERROR_ARGUMENT;
  Encoder& e = *encoder;
  auto* out = static_cast<uint8_t*>(dst);
  *dst_size = 0;
  if (e.state == Encoder::State::Fresh) {
    if (const tovra_status s = StartStream(e); s != TOVRA_OK) return Failed(e, s);
  }
  if (e.state == Encoder::State::Streaming) {
    if (!e.threads) {
      if (const tovra_status s = EndOnOneThread(e); s != TOVRA_OK) return Failed(e, s);
    }
    e.state = Encoder::State::Finishing;
  }
  if (e.state == Encoder::State::Finishing) {
    HandOut(e, out, dst_capacity, dst_size);
    bool done = e.held.Size() == 0;
    if (e.threads) {
      size_t made = 0;
      const tovra_status s = e.threads->Finish(out + *dst_size, RoomAfterHeld(e, dst_capacity, *dst_size),
                                               &made, &done, e.header, &e.streamSize);
      *dst_size += made;
      if (s != TOVRA_OK) return Failed(e, s);
    }
    if (done) {
      e.threads.reset();
      e.state = Encoder::State::Ended;
    }
  }
  if (e.state == Encoder::State::Ended) {
    std::memcpy(header, e.header, kHeaderSize);
    *stream_size = e.streamSize;
  } else {
    *stream_size = 0;
  }
  return TOVRA_OK;
}

}  // extern "C"
