// tovra codec, the module-variable interface: the strategy in use is read
// from ActiveMatchFinder and progress goes to ProgressHook when a call
// starts; results come in new memory streams that the caller owns, and
// failures are the platform's exceptions. A thin layer over the core
// (lib/core.h), which maps its status codes to those exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/core.h"
#include "lib/format.h"
#include "platform/files.h"
#include "platform/memory_stream.h"

namespace tovra {

// Receives (position, total) in bytes of the codec's input.
using ProgressProc = void (*)(int32_t position, int32_t total);

// Module variables: FindMatch16 and no hook at start-up.
extern MatchFinder ActiveMatchFinder;
extern ProgressProc ProgressHook;
// Threads the encoder may use (1 at start-up; the program sets it). The
// stream is the same at any count.
extern int CodecThreads;

std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& input);
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name);
std::unique_ptr<TMemoryStream> DecompressStream(TMemoryStream& input);
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name);
// The same on a file the caller has opened, and closes afterwards.
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file);
std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file);
// The same, with the result handed to a save as it is made rather than
// held whole; the caller commits the save.
void CompressFileTo(ReadOnlyFile& file, FileSaver& saver);
void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver);

// ---- the same with the strategy and progress as arguments ----------------
// (no module variable is read: what tests and tools that run several
// codecs at once use)

struct CodecOptions {
  // One of the four strategies is searched for through the core's index,
  // which gives its tokens; any other is called once per token.
  MatchFinder strategy = FindMatch16;
  Progress progress;
  // false calls even one of the four once per token.
  bool fastSearch = true;
  // Threads the encoder may use.
  int threads = 1;
};

std::unique_ptr<TMemoryStream> Compress(TMemoryStream& input, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Compress(const uint8_t* data, int32_t size, const CodecOptions& options);
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name, const CodecOptions& options);
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& input, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Decompress(const uint8_t* data, int32_t size, const CodecOptions& options);
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name, const CodecOptions& options);
std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file, const CodecOptions& options);
void CompressFileTo(ReadOnlyFile& file, FileSaver& saver, const CodecOptions& options);
void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver, const CodecOptions& options);

}  // namespace tovra
