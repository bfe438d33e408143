/*
 * What the WebAssembly module exports beside lib/tovra.h's own calls: the
 * calls that take a tovra_options, with its fields as arguments, so that
 * the JavaScript side never lays out the struct, and progress handed to
 * the host through one imported function. Nothing here but tovra.h.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/tovra.h"

/* The host's progress function (codec.js), called with the library's
 * positions. */
__attribute__((import_module("env"), import_name("tovra_progress"))) void host_progress(int32_t position,
                                                                                        int32_t total);

static void report(void* context, int32_t position, int32_t total) {
  (void)context;
  host_progress(position, total);
}

static void options_for(tovra_options* options, int progress, int threads, int ignore_header) {
  tovra_options_init(options);
  if (progress) options->progress = report;
  options->threads = threads;
  options->ignore_header = ignore_header;
}

__attribute__((export_name("tovra_js_compress"))) tovra_status tovra_js_compress(const void* src,
                                                                                 size_t src_size, void* dst,
                                                                                 size_t dst_capacity,
                                                                                 size_t* dst_size, int level,
                                                                                 int threads, int progress) {
  tovra_options options;
  options_for(&options, progress, threads, 0);
  return tovra_compress_with(src, src_size, dst, dst_capacity, dst_size, level, &options);
}

__attribute__((export_name("tovra_js_decompress"))) tovra_status tovra_js_decompress(
    const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size, int ignore_header,
    int progress) {
  tovra_options options;
  options_for(&options, progress, 1, ignore_header);
  return tovra_decompress_with(src, src_size, dst, dst_capacity, dst_size, &options);
}

/* A stream read from memory, for the count below. */
typedef struct {
  const unsigned char* at;
  size_t left;
} memory_source;

static ptrdiff_t read_memory(void* context, void* buffer, size_t size) {
  memory_source* source = (memory_source*)context;
  size_t n = size < source->left ? size : source->left;
  memcpy(buffer, source->at, n);
  source->at += n;
  source->left -= n;
  return (ptrdiff_t)n;
}

static int discard(void* context, const void* data, size_t size) {
  (void)context;
  (void)data;
  (void)size;
  return 0;
}

/* The data's size as tovra_decompress_with gives it with ignore_header set
 * or not: tovra_decompressed_size reads the header, so for a stream that
 * it takes to be cut short the data is counted by decoding it. */
__attribute__((export_name("tovra_js_decompressed_size"))) tovra_status tovra_js_decompressed_size(
    const void* src, size_t src_size, size_t* size, int ignore_header) {
  tovra_status status = tovra_decompressed_size(src, src_size, size);
  if (status != TOVRA_ERROR_TRUNCATED || !ignore_header) return status;
  memory_source source = {(const unsigned char*)src, src_size};
  tovra_options options;
  options_for(&options, 0, 1, 1);
  return tovra_decompress_stream(read_memory, &source, src_size, discard, NULL, &options, size);
}
