/*
 * tovra: a buffer-to-buffer codec for the TOVRA LZSS stream format.
 *
 * A stream is a 4-byte little-endian header holding the payload's size,
 * then groups of one flag byte and up to eight tokens: a literal byte, or a
 * 2-byte reference to 3 to 18 bytes up to 4095 bytes back. Four levels
 * search the window in four ways (0 none, 1 byte-wise, 2 by 2-byte units,
 * 3 by 4-byte units); each gives one exact stream for given data.
 *
 * Every function is safe to call from several threads at once; none keeps
 * state between calls, and none lets an exception out. A function that
 * fails leaves the bytes of dst unspecified.
 */
#ifndef TOVRA_H
#define TOVRA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TOVRA_SHARED_BUILD)
#define TOVRA_API __declspec(dllexport)
#else
#define TOVRA_API
#endif
#elif defined(__GNUC__)
#define TOVRA_API __attribute__((visibility("default")))
#else
#define TOVRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  TOVRA_OK = 0,
  TOVRA_ERROR_ARGUMENT,      /* null pointer with a non-zero size, unknown level        */
  TOVRA_ERROR_TRUNCATED,     /* the stream ends inside a token                          */
  TOVRA_ERROR_TOO_LARGE,     /* input or result past the format's limit of 2^31 - 1     */
  TOVRA_ERROR_DST_TOO_SMALL, /* dst_capacity cannot hold the result                     */
  TOVRA_ERROR_MEMORY,        /* working memory could not be had                         */
  TOVRA_ERROR_IO             /* a streaming call's read or write callback failed        */
} tovra_status;

/* The library's version, "major.minor.patch". */
TOVRA_API const char* tovra_version(void);

/* A short English sentence for a status; "unknown status" for any other value. */
TOVRA_API const char* tovra_status_string(tovra_status status);

/* The status's name as the enumeration spells it ("TOVRA_ERROR_TRUNCATED");
 * "unknown status" for any other value. */
TOVRA_API const char* tovra_status_name(tovra_status status);

/* The library's own level, beside the program's 0..3: the smallest stream
 * there is for the data (a shortest path over every token choice, with
 * exact byte costs, over the longest match at every position). It uses
 * distances 1 to 4095 (the greedy levels 2 to 4095) and decodes with every
 * decoder of the format. Several times slower than level 2, and parallel
 * with options.threads in tovra_compress_with and tovra_compress_stream
 * alike; the stream is the same at any count. Where the path stays
 * undecided over more than 122880 positions (long runs with sparse
 * changes, say), the part that leaves memory is settled as best it can
 * be, and the stream may then be up to 3 bytes larger than the smallest
 * for each time that happens, at most once in 60000 positions. */
#define TOVRA_LEVEL_OPTIMAL 4

/* The largest stream that src_size bytes can give at any level: the
 * header, every byte a literal, and a flag byte per eight. */
TOVRA_API size_t tovra_compress_bound(size_t src_size);

/* Compresses src_size bytes at level 0..3 (or TOVRA_LEVEL_OPTIMAL) into dst. On TOVRA_OK, *dst_size
 * is the stream's size. A dst_capacity of tovra_compress_bound(src_size) + 1
 * or more lets the stream be made in place; with less it is made aside and
 * copied. Inputs of up to 2 GiB - 64 KiB whose stream fits the format are
 * compressed; larger ones give TOVRA_ERROR_TOO_LARGE. */
TOVRA_API tovra_status tovra_compress(const void* src, size_t src_size, void* dst,
                                      size_t dst_capacity, size_t* dst_size, int level);

/* The size that tovra_decompress gives for this stream, found by walking
 * its tokens without writing them (the header is not trusted). Fails as
 * tovra_decompress would: TOVRA_ERROR_TRUNCATED, TOVRA_ERROR_TOO_LARGE. */
TOVRA_API tovra_status tovra_decompressed_size(const void* src, size_t src_size, size_t* size);

/* Decompresses a whole stream into dst; *dst_size is the data's size. A
 * stream of 4 bytes or fewer holds no data. Nothing is written past
 * dst_capacity: a capacity below the data's size gives
 * TOVRA_ERROR_DST_TOO_SMALL before anything is written. */
TOVRA_API tovra_status tovra_decompress(const void* src, size_t src_size, void* dst,
                                        size_t dst_capacity, size_t* dst_size);

/* ---- with progress ---------------------------------------------------- */

/* Called with a position that grows and never passes the total, both in
 * bytes of the call's input, and once at the end with (total, total). It
 * must not throw. */
typedef void (*tovra_progress_fn)(void* context, int32_t position, int32_t total);

typedef struct {
  size_t size;                /* sizeof(tovra_options), set by tovra_options_init */
  tovra_progress_fn progress; /* or NULL */
  void* progress_context;
  /* Threads that tovra_compress_with may use at levels 1 to 3, and that
   * it and tovra_compress_stream may use at TOVRA_LEVEL_OPTIMAL: 1 (the
   * default) for the calling thread alone, 0 for one per hardware thread.
   * The stream is the same at any count, and the progress calls come from
   * the calling thread with the same positions. Inputs under 1 MiB (at
   * TOVRA_LEVEL_OPTIMAL, 64 KiB) use one thread. Added in 1.2.0: a caller
   * built before sets a smaller size, and gets one thread. */
  int threads;
  /* Added in 1.3.0 (a caller built before gets 0 for both). */
  /* tovra_compress_stream: non-zero hands the whole stream to `write` in
   * order, header first, for a sink that cannot seek; the payload is held
   * in memory until the end. */
  int in_order;
  /* The decoding calls: non-zero reads a stream as the format's own
   * decoder does, its header unseen, so that a stream cut short is not
   * told from a whole one. */
  int ignore_header;
} tovra_options;

/* Fills in the defaults: no progress, one thread. */
TOVRA_API void tovra_options_init(tovra_options* options);

/* As tovra_compress and tovra_decompress, with options (NULL: the defaults).
 * Compression reports at each token that starts at a multiple of 1024 bytes;
 * decompression at each token or flag byte at a multiple of 1024 bytes of
 * the stream. */
TOVRA_API tovra_status tovra_compress_with(const void* src, size_t src_size, void* dst,
                                           size_t dst_capacity, size_t* dst_size, int level,
                                           const tovra_options* options);
TOVRA_API tovra_status tovra_decompress_with(const void* src, size_t src_size, void* dst,
                                             size_t dst_capacity, size_t* dst_size,
                                             const tovra_options* options);

/* ---- a compressor used again -------------------------------------------
 * Holds the encoder's tables between calls, so that once it has seen an
 * input of a size, a call of that size or smaller allocates nothing. One
 * thread at a time may use a compressor. */
typedef struct tovra_compressor tovra_compressor;

/* A new compressor, or NULL when its memory cannot be had. */
TOVRA_API tovra_compressor* tovra_compressor_new(void);
/* Frees it; NULL is ignored. */
TOVRA_API void tovra_compressor_free(tovra_compressor* compressor);
/* As tovra_compress_with: the same stream, through the compressor's memory. */
TOVRA_API tovra_status tovra_compress_using(tovra_compressor* compressor, const void* src, size_t src_size,
                                            void* dst, size_t dst_capacity, size_t* dst_size, int level,
                                            const tovra_options* options);

/* ---- which level made a stream -------------------------------------------
 * Bit k of *levels is set when level k (0..3) compresses the stream's data
 * to exactly these bytes, header included; 0 when none does. Fails as
 * tovra_decompress would for a stream that does not decode. */
TOVRA_API tovra_status tovra_stream_levels(const void* src, size_t src_size, unsigned* levels);

/* ---- streaming ----------------------------------------------------------
 * For data that is not held in memory: a file of up to 2 GiB is compressed
 * or expanded with memory bounded by the window and buffers (under a
 * megabyte; at TOVRA_LEVEL_OPTIMAL about 1.5 MiB, or 1.2 MiB and 1.5 MiB
 * per thread with options.threads), not by its size. */

/* Reads up to `size` bytes into buffer: how many were read (0 only at the
 * end), or a negative value on a failure. */
typedef ptrdiff_t (*tovra_read_fn)(void* context, void* buffer, size_t size);
/* Writes all `size` bytes: 0, or any other value on a failure. */
typedef int (*tovra_write_fn)(void* context, const void* data, size_t size);

/* As src_size of tovra_compress_stream: the source is read to its end. */
#define TOVRA_SIZE_UNKNOWN ((size_t)-1)

/* Compresses src_size bytes read through `read` at level 0..3 (or
 * TOVRA_LEVEL_OPTIMAL), handing the
 * stream's payload to `write` as it is made. The header, which holds the
 * payload's size, is known only at the end: it is stored in header[0..3]
 * for the caller to put in front (at the start of a seekable sink, which
 * the caller skipped 4 bytes of). *stream_size is the whole stream's size,
 * header included. A source that ends before src_size bytes gives
 * TOVRA_ERROR_TRUNCATED, a failed callback TOVRA_ERROR_IO; what was written
 * then is no stream. */
TOVRA_API tovra_status tovra_compress_stream(tovra_read_fn read, void* read_context, size_t src_size,
                                             tovra_write_fn write, void* write_context, int level,
                                             const tovra_options* options, unsigned char header[4],
                                             size_t* stream_size);

/* Decompresses a stream of src_size bytes (header included, and not
 * trusted) read through `read`, handing the data to `write` as it is
 * decoded; *dst_size is the data's size. */
TOVRA_API tovra_status tovra_decompress_stream(tovra_read_fn read, void* read_context, size_t src_size,
                                               tovra_write_fn write, void* write_context,
                                               const tovra_options* options, size_t* dst_size);

#ifdef __cplusplus
}
#endif

#endif /* TOVRA_H */
