// tovra codec, the module-variable interface: the strategy in use is read
// from ActiveMatchFinder and progress goes to ProgressHook when a call
// starts; results come in new memory streams that the caller owns, and
// failures are the platform's exceptions. A layer over the library's C API
// (lib/tovra.h), whose statuses it turns into those exceptions.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/match_finders.h"
#include "codec/memory_stream.h"
#include "lib/tovra.h"
#include "platform/files.h"

namespace tovra {

// The format's two biases (doc/format.md): a data offset less its ring
// position, and what is added to a reference's 4-bit length field.
inline constexpr int32_t OffsetBias = 18;
inline constexpr int16_t LengthBias = 3;

// Receives (position, total) in bytes of the codec's input.
using ProgressProc = void (*)(int32_t position, int32_t total);

// Module variables: FindMatch16 and no hook at start-up.
extern MatchFinder ActiveMatchFinder;
extern ProgressProc ProgressHook;

// One of the four strategies is searched for as the library's level of the
// same number, which gives its tokens; any other is called once per token,
// and a failure it raises is discarded (the token goes on with what it had
// written). A failure raised by ProgressHook ends the call, once the library
// has returned, and the hook is not called again in it.
std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& input);
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name);
std::unique_ptr<TMemoryStream> DecompressStream(TMemoryStream& input);
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name);

// ---- the same with the strategy and progress as arguments ----------------
// (no module variable is read: what tests and tools that run several
// codecs at once use)

struct CodecProgress {
  tovra_progress_fn call = nullptr;
  void* context = nullptr;
};

struct CodecOptions {
  MatchFinder strategy = FindMatch16;
  CodecProgress progress;
  // Threads the encoder may use (0: one per core); the stream is the same
  // at any count. A strategy that is not one of the four runs on one.
  int threads = 1;
};

std::unique_ptr<TMemoryStream> Compress(TMemoryStream& input, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Compress(const uint8_t* data, int32_t size, const CodecOptions& options);
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& input, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Decompress(const uint8_t* data, int32_t size, const CodecOptions& options);
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name, const CodecOptions& options);

}  // namespace tovra
