/*
 * tovra: a buffer-to-buffer codec for the TOVRA LZSS stream format, which
 * doc/format.md of tovra's sources describes. Four levels search the window
 * in four ways (0 none, 1 byte-wise, 2 by 2-byte units, 3 by 4-byte units);
 * each gives one exact stream for given data.
 *
 * Every function is safe to call from several threads at once; none keeps
 * state between calls, and none lets an exception out. A function that
 * fails leaves the bytes of dst unspecified. In the calls that take both,
 * src (src_size bytes) and dst (dst_capacity bytes) must not share a byte:
 * ranges that overlap give TOVRA_ERROR_ARGUMENT, and nothing is written.
 */
#ifndef TOVRA_H
#define TOVRA_H

#include <stddef.h>
#include <stdint.h>

/* TOVRA_VERSION_MAJOR, _MINOR, _PATCH, TOVRA_VERSION_NUMBER (major * 10000
 * + minor * 100 + patch) and TOVRA_VERSION_STRING: this header's version. */
#include "tovra_version.h"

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
  TOVRA_ERROR_ARGUMENT,      /* null pointer with a non-zero size, unknown level,
                                src and dst that overlap, options never initialised     */
  TOVRA_ERROR_TRUNCATED,     /* the stream ends inside a token, or is cut short         */
  TOVRA_ERROR_TOO_LARGE,     /* input or result past the format's limit of 2^31 - 1     */
  TOVRA_ERROR_DST_TOO_SMALL, /* dst_capacity cannot hold the result                     */
  TOVRA_ERROR_MEMORY,        /* working memory could not be had                         */
  TOVRA_ERROR_IO             /* a streaming call's read or write callback failed        */
} tovra_status;

/* The library's version, "major.minor.patch": TOVRA_VERSION_STRING of the
 * header it was built with (a program linked against a newer library sees
 * the newer one). */
TOVRA_API const char* tovra_version(void);

/* A short English sentence for a status; "unknown status" for any other value. */
TOVRA_API const char* tovra_status_string(tovra_status status);

/* The status's name as the enumeration spells it ("TOVRA_ERROR_TRUNCATED");
 * "unknown status" for any other value. */
TOVRA_API const char* tovra_status_name(tovra_status status);

/* The library's own level, beside the program's 0..3: the smallest stream
 * for the data whose every reference has a meaning in the format (a
 * shortest path over every token choice, with exact byte costs, over the
 * longest match at every position). It uses distances 1 to 4095 (the greedy
 * levels 2 to 4095; a distance of 0 means nothing in the format, so no
 * stream may rely on how one decoder reads it) and decodes with every
 * decoder of the format. Several times slower than level 2, and parallel
 * with options.threads in tovra_compress_with and tovra_compress_stream
 * alike; the stream is the same at any count. Its memory holds the
 * positions whose path is not yet settled, 4 bytes each, from 512 KiB;
 * on real data a path settles within a few thousand positions, and only
 * where it stays undecided longer (long runs with sparse changes, say)
 * does that memory grow, to what it takes: the stream is always the
 * smallest. */
#define TOVRA_LEVEL_OPTIMAL 4

/* The level the program uses when none is named: 2. */
#define TOVRA_LEVEL_DEFAULT 2

/* The largest stream that src_size bytes can give at any level: the
 * header, every byte a literal, and a flag byte per eight. */
TOVRA_API size_t tovra_compress_bound(size_t src_size);

/* Compresses src_size bytes at level 0..3 (or TOVRA_LEVEL_OPTIMAL) into dst. On TOVRA_OK, *dst_size
 * is the stream's size. A dst_capacity of tovra_compress_bound(src_size) + 1
 * or more lets the stream be made in place; with less it is made aside and
 * copied. Inputs of up to 2 GiB - 64 KiB - 1 byte whose stream fits the format
 * are compressed; larger ones give TOVRA_ERROR_TOO_LARGE. */
TOVRA_API tovra_status tovra_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                      size_t* dst_size, int level);

/* The size that tovra_decompress gives for this stream, found by walking
 * its tokens without writing them (the header does not give it). Fails as
 * tovra_decompress would with the header read: TOVRA_ERROR_TRUNCATED,
 * TOVRA_ERROR_TOO_LARGE. */
TOVRA_API tovra_status tovra_decompressed_size(const void* src, size_t src_size, size_t* size);

/* Decompresses a whole stream into dst; *dst_size is the data's size. A
 * stream of 3 bytes or fewer holds no data, and one of 4 bytes none either
 * when its header is 0. Nothing is written past the data: the bytes of dst
 * from *dst_size on keep what they held. A capacity below the data's size
 * gives TOVRA_ERROR_DST_TOO_SMALL before anything is written.
 *
 * A stream is cut short, TOVRA_ERROR_TRUNCATED, when its payload (its size
 * less 4) is shorter than its header says and its data is not as long as
 * the header says either (some encoders of the format store the data's
 * size there; such streams decode). Bytes after a stream's end decode as
 * further tokens, and a header smaller than the payload is read past, as
 * the format has them. tovra_options.ignore_header reads a stream as the
 * format's own decoder does, the header unseen. */
TOVRA_API tovra_status tovra_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                        size_t* dst_size);

/* ---- with progress ---------------------------------------------------- */

/* Reads up to `size` bytes from `offset` of a source into buffer: how many
 * were read (fewer only at its end), or a negative value on a failure. It
 * may be called from several threads at once (tovra_options.read_at). */
typedef ptrdiff_t (*tovra_read_at_fn)(void* context, void* buffer, size_t size, uint64_t offset);

/* Called with a position that grows and never passes the total, both in
 * bytes of the call's input, and once at the end with (total, total). It
 * must not throw. */
typedef void (*tovra_progress_fn)(void* context, int32_t position, int32_t total);

/* A match search of the caller's (tovra_options.strategy), called once per
 * token, in order, from the calling thread, in place of the level's own.
 * `window` points 4095 bytes before `lookahead`, the token's first byte;
 * the 4095 bytes before the data read as zero, and 24 bytes can be read
 * from `lookahead` on (zero past the data's end). On entry *length is 0 and
 * *distance 4095, the farthest distance to consider. On return *length is
 * 0 or below 3 for a literal, or 3 to 18 for a reference to the bytes
 * *distance (1 to 4095) back: a longer length is taken as 18, a distance
 * outside 1..4095 as a literal, and a reference past the data's end is cut
 * to it (a literal where fewer than 3 bytes are left). Nothing else is
 * checked: a match that the data does not hold decodes to other bytes. It
 * must not throw. */
typedef void (*tovra_strategy_fn)(void* context, const unsigned char* window, const unsigned char* lookahead,
                                  int32_t* length, int32_t* distance);

typedef struct {
  size_t size;                /* sizeof(tovra_options), set by tovra_options_init */
  tovra_progress_fn progress; /* or NULL */
  void* progress_context;
  /* Threads that tovra_compress_with, tovra_compress_using and
   * tovra_compress_stream may use at levels 1 to 3 and at
   * TOVRA_LEVEL_OPTIMAL: 1 (the default) for the calling thread alone, 0
   * for one per core the process may run on (its affinity). The stream is
   * the same at any count, and the progress calls come from the calling
   * thread with the same positions. Inputs under 1 MiB (at
   * TOVRA_LEVEL_OPTIMAL, 64 KiB; with job_size, of one job) use one
   * thread; a source of TOVRA_SIZE_UNKNOWN is compressed in chunks as it
   * arrives, on the threads, once that much of it has come (before 1.4.0,
   * on one thread). The read callbacks that the other threads call
   * (tovra_compress_stream's `read` on several threads, and read_at) run
   * on stacks of at least 1 MiB. Added in 1.2.0: a caller built before
   * sets a smaller size, and gets one thread. */
  int threads;
  /* Added in 1.3.0 (a caller built before gets 0 for both). */
  /* tovra_compress_stream: non-zero hands the whole stream to `write` in
   * order, header first, for a sink that cannot seek. The payload is held
   * in memory until the header is known: as many bytes as the stream has,
   * at most tovra_compress_bound of the input. */
  int in_order;
  /* The decoding calls: non-zero reads a stream as the format's own
   * decoder does, its header unseen, so that a stream cut short is not
   * told from a whole one. */
  int ignore_header;
  /* Added in 1.4.0 (a caller built before gets none). */
  /* The compressing calls: a search of the caller's, called once per token
   * in place of the level's (whose number must still be one of the
   * levels), on the calling thread alone whatever `threads` says; NULL for
   * the level's own. The stream is the greedy parse of its answers. */
  tovra_strategy_fn strategy;
  void* strategy_context;
  /* tovra_compress_stream with src_size told: a source that can be read at
   * any offset, from several threads at once (pread on a file, say). Each
   * thread then reads the part of the input it works on itself, and `read`
   * (which may be NULL) is not called. NULL reads the input through `read`,
   * in order. */
  tovra_read_at_fn read_at;
  void* read_at_context;
  /* With threads: the bytes of input each thread is given at a time, 0 (the
   * default) for the library's choice: about a quarter of the input per
   * thread, from 256 KiB to 1 MiB, and 64 KiB at TOVRA_LEVEL_OPTIMAL.
   * Smaller jobs share the work out more evenly, larger ones cost fewer
   * joins and more memory per thread. With a size given, any input of more
   * than one job is shared out (with the library's choice, one under 1 MiB
   * is not). The stream is the same at any size. */
  size_t job_size;
} tovra_options;

/* Every call that takes options takes NULL for the defaults; options whose
 * size is smaller than any tovra_options has had (0 for one that was
 * zero-filled and never initialised) give TOVRA_ERROR_ARGUMENT.
 *
 * Fills in the defaults (no progress, one thread) of a tovra_options of
 * `size` bytes, all of which it sets: sizeof(tovra_options) as the caller
 * was built, which options.size keeps for the library to read no further. */
TOVRA_API void tovra_options_init_size(tovra_options* options, size_t size);
/* The same, for the tovra_options of the header the caller is built with.
 * (It stands for tovra_options_init_size. The library's function of this
 * name, which programs built against 1.2 and earlier call, sets only the
 * fields of 1.2's tovra_options, so that it writes nothing past them; a
 * binding that calls the library by name should call
 * tovra_options_init_size.) */
TOVRA_API void tovra_options_init(tovra_options* options);
#define tovra_options_init(options) tovra_options_init_size((options), sizeof(tovra_options))

/* As tovra_compress and tovra_decompress, with options (NULL: the defaults).
 * Compression reports at each token that starts at a multiple of 1024 bytes;
 * decompression at each token or flag byte at a multiple of 1024 bytes of
 * the stream. */
TOVRA_API tovra_status tovra_compress_with(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                           size_t* dst_size, int level, const tovra_options* options);
TOVRA_API tovra_status tovra_decompress_with(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                             size_t* dst_size, const tovra_options* options);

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

/* The 4 bytes that stand in the header's place until the real header is
 * known: past the format's limit, so that no decoding call takes a stream
 * that still carries them for a whole one. */
#define TOVRA_HEADER_PENDING "\xFF\xFF\xFF\xFF"

/* Compresses src_size bytes read through `read` at level 0..3 (or
 * TOVRA_LEVEL_OPTIMAL), handing the stream's payload to `write` as it is
 * made. The header, which holds the payload's size, is known only at the
 * end: it is stored in header[0..3] for the caller to put in front (at the
 * start of a seekable sink, where the caller wrote TOVRA_HEADER_PENDING
 * before the call); with options.in_order the whole stream goes to `write`
 * in order instead.
 * *stream_size is the whole stream's size, header included.
 *
 * With src_size TOVRA_SIZE_UNKNOWN the source is read to its end (a read
 * that gives 0); the progress calls then count against the bytes read so
 * far until the last, (size, size). Memory is the window's and buffers',
 * and on several threads the chunks' in flight (about three per thread),
 * not the input's. A source that ends before src_size bytes gives
 * TOVRA_ERROR_TRUNCATED, one past the largest input TOVRA_ERROR_TOO_LARGE,
 * a failed callback TOVRA_ERROR_IO; what was written then is no stream. */
TOVRA_API tovra_status tovra_compress_stream(tovra_read_fn read, void* read_context, size_t src_size,
                                             tovra_write_fn write, void* write_context, int level,
                                             const tovra_options* options, unsigned char header[4],
                                             size_t* stream_size);

/* Decompresses a stream read through `read`, handing the data to `write`
 * as it is decoded; *dst_size is the data's size. At most src_size bytes
 * are read (header included): a source that ends before (`read` gives 0)
 * ends the stream there, so a src_size larger than the stream, or
 * TOVRA_SIZE_UNKNOWN, reads the stream to the source's end. The stream is
 * then taken as tovra_decompress takes it: TOVRA_ERROR_TRUNCATED for one
 * that ends inside a token or is cut short. Whether it is cut short is
 * known only at its end, when the data before has gone to `write`; a
 * stream or data that passes 2^31 - 1 bytes gives TOVRA_ERROR_TOO_LARGE
 * as soon as it does, with no byte past that handed over. The progress
 * total is src_size (at most 2^31 - 1) until the last call, which gives the
 * stream's size as both values. */
TOVRA_API tovra_status tovra_decompress_stream(tovra_read_fn read, void* read_context, size_t src_size,
                                               tovra_write_fn write, void* write_context,
                                               const tovra_options* options, size_t* dst_size);

/* ---- push calls -----------------------------------------------------------
 * For a caller that has a stream's input in pieces and takes its output in
 * pieces of its own size (an event loop, network code, an archive reader):
 * each push takes what it can of src (*src_used bytes) and writes what it
 * can into dst (*dst_size bytes); the bytes not taken are the caller's to
 * push again, with what follows them. A call that fills dst may have more
 * to hand out: call again (a push with src_size 0, or the finish again)
 * until one leaves room in dst. The finish that hands out the stream's
 * last byte ends it: the next push starts a new stream, and a finish made
 * again before that hands out nothing (and gives the same header). A push
 * while a finish has more to hand out is TOVRA_ERROR_ARGUMENT. A failure
 * ends the stream, whose output is then no stream, and the next push
 * starts a new one. One thread at a time may use a decoder or an encoder;
 * its options (the progress context included) are copied when it is made.
 * TOVRA_ERROR_ARGUMENT for a null object or pointer, a null buffer with a
 * non-zero size, src and dst that overlap, or options never initialised. */

typedef struct tovra_decoder tovra_decoder;

/* A decoder, with options (NULL: the defaults): ignore_header, and
 * progress, whose total is the stream's bytes given to the pushes so far
 * until the last call, (size, size), at the finish. TOVRA_ERROR_MEMORY when its
 * memory (about 70 KiB, whatever the stream expands to) cannot be had. */
TOVRA_API tovra_status tovra_decoder_new(const tovra_options* options, tovra_decoder** decoder);
/* Frees it; NULL is ignored. */
TOVRA_API void tovra_decoder_free(tovra_decoder* decoder);

/* Decodes the next bytes of the stream into dst. Input is taken only as
 * far as its data has room in dst (and a token's first bytes, which wait
 * in the decoder for the rest), so a stream that expands a thousandfold is
 * read in pieces of the caller's size. The data is that of
 * tovra_decompress for the whole stream, however it is split: the same
 * bytes, handed out as they are decoded. TOVRA_ERROR_TOO_LARGE as soon as
 * the stream or its data passes 2^31 - 1 bytes, no byte past that handed
 * out. */
TOVRA_API tovra_status tovra_decoder_push(tovra_decoder* decoder, const void* src, size_t src_size,
                                          size_t* src_used, void* dst, size_t dst_capacity, size_t* dst_size);

/* The stream's end: hands out into dst what the decoder still holds, then
 * tells whether the stream was whole, as tovra_decompress does:
 * TOVRA_ERROR_TRUNCATED for one that ends inside a token or is cut short
 * (which is known only now: the data before has been handed out). */
TOVRA_API tovra_status tovra_decoder_finish(tovra_decoder* decoder, void* dst, size_t dst_capacity,
                                            size_t* dst_size);

typedef struct tovra_encoder tovra_encoder;

/* An encoder at level 0..3 (or TOVRA_LEVEL_OPTIMAL), with options (NULL:
 * the defaults) as tovra_compress_using takes them (progress, threads)
 * and in_order. Its memory (the tables, the window's buffer) is kept from
 * one stream to the next. With threads other than 1, data from its first
 * MiB on is compressed on that many threads, through a thread of the
 * encoder's own that takes what is pushed, with the one-thread stream. */
TOVRA_API tovra_status tovra_encoder_new(int level, const tovra_options* options, tovra_encoder** encoder);
/* Frees it, and what it still holds; NULL is ignored. */
TOVRA_API void tovra_encoder_free(tovra_encoder* encoder);

/* Takes the next bytes of the data and hands out the stream made so far:
 * first TOVRA_HEADER_PENDING, 4 bytes in the header's place, then the
 * payload as it is made (with options.in_order, nothing until the finish).
 * Input is taken while the stream made and not yet handed out stays under
 * a block's worth (on several threads, while under 4 MiB wait for the
 * threads to read them), so memory stays bounded whatever the caller
 * pushes at once. The stream is that of
 * tovra_compress for the whole data, however it is split.
 * TOVRA_ERROR_TOO_LARGE for data past the largest input. */
TOVRA_API tovra_status tovra_encoder_push(tovra_encoder* encoder, const void* src, size_t src_size,
                                          size_t* src_used, void* dst, size_t dst_capacity, size_t* dst_size);

/* The data's end: hands out the rest of the stream into dst, and stores
 * its header in header[0..3] and its size, header included, in
 * *stream_size (in each call, until the one that leaves room in dst). A
 * caller that wrote out what was handed out puts the header at the
 * stream's first byte, over the placeholder; with options.in_order the
 * stream is handed out whole here instead, in order, the real header
 * first (the payload is held until then, as tovra_compress_stream holds
 * it). */
TOVRA_API tovra_status tovra_encoder_finish(tovra_encoder* encoder, void* dst, size_t dst_capacity,
                                            size_t* dst_size, unsigned char header[4], size_t* stream_size);

#ifdef __cplusplus
}
#endif

#endif /* TOVRA_H */
