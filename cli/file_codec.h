// The program's files through the library's streaming calls (lib/tovra.h):
// the input read as it goes, the result handed to the save as it is made.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tovra {

// Receives (position, total) in bytes of the input: each token that starts
// at a multiple of 1024, then (total, total).
using ShowProgressFn = void (*)(int32_t position, int32_t total);

// Compresses the file at `level` (0..3) on `threads` threads (0: one per
// core) into the save, which the caller commits; `progress` may be null. A
// failure raised by the file, the save or the report ends the call and is
// raised again; the library's own are the platform's (EReadError for an
// input cut short, EOutOfMemory, EStreamError past the format's limit).
void CompressFileTo(ReadOnlyFile& file, FileSaver& saver, int level, int threads, ShowProgressFn progress);
// The same for expanding (EReadError for a stream that ends inside a token
// or is cut short).
void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver, ShowProgressFn progress);

}  // namespace tovra
