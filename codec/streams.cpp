// The codec's calls on memory streams and files: the library's buffer calls
// (lib/tovra.h), with its statuses turned into the platform's exceptions.
#include <exception>

#include "codec/module.h"
#include "debuglog/DebugLog.h"
#include "platform/errors.h"
#include "platform/status.h"

namespace tovra {
namespace {

// The level whose search `strategy` is, or -1 for any other.
int LevelOfStrategy(MatchFinder strategy) {
  constexpr MatchFinder kByLevel[] = {FindMatchNone, FindMatch8, FindMatch16, FindMatch32};
  for (int level = 0; level < 4; ++level)
    if (kByLevel[level] == strategy) return level;
  return -1;
}

// What the callbacks of one call share: the strategy and report they call,
// and the first failure the report raised, which is raised again once the
// library has returned (no exception may pass through it).
struct Callbacks {
  MatchFinder strategy = nullptr;
  CodecProgress progress;
  std::exception_ptr failure;
};

// The guard around a strategy of the caller's: a failure inside it is
// discarded, and the token goes on with what it had written.
void CallStrategy(void* context, const unsigned char* window, const unsigned char* lookahead, int32_t* length,
                  int32_t* distance) {
  try {
    static_cast<Callbacks*>(context)->strategy(window, lookahead, *length, *distance);
  } catch (...) {
  }
}

void CallProgress(void* context, int32_t position, int32_t total) {
  auto& callbacks = *static_cast<Callbacks*>(context);
  if (callbacks.failure) return;
  try {
    callbacks.progress.call(callbacks.progress.context, position, total);
  } catch (...) {
    callbacks.failure = std::current_exception();
  }
}

tovra_options OptionsFor(const CodecOptions& codec, Callbacks& callbacks) {
  callbacks.strategy = codec.strategy;
  callbacks.progress = codec.progress;
  tovra_options options;
  tovra_options_init(&options);
  options.threads = codec.threads;
  if (codec.progress.call != nullptr) {
    options.progress = CallProgress;
    options.progress_context = &callbacks;
  }
  return options;
}

// A failure of the report, or the library's status as the platform's
// failure.
void Raise(tovra_status status, const Callbacks& callbacks) {
  if (callbacks.failure) std::rethrow_exception(callbacks.failure);
  RaiseStatus(status);
}

}  // namespace

std::unique_ptr<TMemoryStream> Compress(const uint8_t* data, int32_t size, const CodecOptions& options) {
  if (size < 0) size = 0;
  Callbacks callbacks;
  tovra_options library = OptionsFor(options, callbacks);
  int level = LevelOfStrategy(options.strategy);
  if (level < 0) {
    level = TOVRA_LEVEL_DEFAULT;
    if (options.strategy != nullptr) {
      library.strategy = CallStrategy;
      library.strategy_context = &callbacks;
    }
  }
  // The result doubles as the work buffer: room for a payload of all
  // literals and the flag byte that may be reserved after it, so that the
  // stream is made in place; only the pages written are ever touched.
  const size_t room = tovra_compress_bound(static_cast<size_t>(size)) + 1;
  auto result = std::make_unique<TMemoryStream>();
  try {
    result->ReserveWorkArea(static_cast<int64_t>(room));
  } catch (const EStreamError&) {
    throw EOutOfMemory();  // it is the work buffer that could not be had
  }
  size_t made = 0;
  Raise(tovra_compress_with(data, static_cast<size_t>(size), result->Memory(), room, &made, level, &library),
        callbacks);
  const auto total = static_cast<int32_t>(made);
  result->SetSize(total);
  result->SetCapacity(total);
  result->SetPosition(total);
  return result;
}

std::unique_ptr<TMemoryStream> Compress(TMemoryStream& input, const CodecOptions& options) {
  auto result = Compress(input.Memory(), input.Size(), options);
  input.SetPosition(input.Size());  // read from its first byte to its end
  return result;
}

std::unique_ptr<TMemoryStream> CompressFile(const FileName& name, const CodecOptions& options) {
  TMemoryStream input;
  input.LoadFromFile(name);
  return Compress(input, options);
}

// The decoded size is found first, so that the result is allocated once,
// exactly.
std::unique_ptr<TMemoryStream> Decompress(const uint8_t* data, int32_t size, const CodecOptions& options) {
  DebugTrace("Setup to decompress");
  if (size < 0) size = 0;
  Callbacks callbacks;
  const tovra_options library = OptionsFor(options, callbacks);
  size_t decoded = 0;
  Raise(tovra_decompressed_size(data, static_cast<size_t>(size), &decoded), callbacks);
  auto result = std::make_unique<TMemoryStream>();
  result->SetSize(static_cast<int32_t>(decoded));  // at most 2^31 - 1, as the format has it
  size_t written = 0;
  Raise(tovra_decompress_with(data, static_cast<size_t>(size), result->Memory(), decoded, &written, &library),
        callbacks);
  DebugTrace("Done!");
  result->SetPosition(result->Size());
  return result;
}

std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& input, const CodecOptions& options) {
  auto result = Decompress(input.Memory(), input.Size(), options);
  input.SetPosition(input.Size());
  return result;
}

std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name, const CodecOptions& options) {
  TMemoryStream input;
  input.LoadFromFile(name);
  return Decompress(input, options);
}

}  // namespace tovra
