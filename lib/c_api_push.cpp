// The C API's push calls: a decoder and an encoder that the caller feeds
// pieces to, over the core's, with arguments checked and no exception let
// out.
#include <cstddef>
#include <cstdint>
#include <new>

#include "lib/c_options.h"
#include "lib/core.h"
#include "lib/decode/push_decoder.h"
#include "lib/tovra.h"

struct tovra_decoder {
  tovra::core::PushDecoder decoder;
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

// Options that a caller never initialised (zero-filled) are refused.
bool OptionsUnset(const tovra_options* options) { return options != nullptr && options->size == 0; }

}  // namespace

extern "C" {

tovra_status tovra_decoder_new(const tovra_options* options, tovra_decoder** decoder) {
  if (decoder == nullptr) return TOVRA_ERROR_ARGUMENT;
  *decoder = nullptr;
  if (OptionsUnset(options)) return TOVRA_ERROR_ARGUMENT;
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

}  // extern "C"
