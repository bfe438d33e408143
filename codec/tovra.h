// tovra codec: an LZSS stream with a 4-byte size header, groups of one flag
// byte and up to eight tokens (a literal byte, or a 2-byte reference holding
// a 12-bit ring position and a 4-bit length of 3 to 18).
//
// Two interfaces over one implementation:
//  - the module-variable interface (ActiveMatchFinder, ProgressHook, and
//    CompressStream / DecompressStream and their File forms), which reads
//    its strategy and progress procedure from the module variables;
//  - the reentrant core (Compress / Decompress with CodecOptions), which
//    takes them as arguments and touches no global state.
// Every call returns a new stream that the caller owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/memory_stream.h"

namespace tovra {

inline constexpr int32_t OffsetBias = 18;  // data offset minus ring position
inline constexpr int16_t LengthBias = 3;   // added to the 4-bit length field

inline constexpr int32_t kWindowSize = 4096;
inline constexpr int32_t kMaxDistance = 4095;
inline constexpr int32_t kMinMatch = 3;
inline constexpr int32_t kMaxMatch = 18;
inline constexpr int32_t kHeaderSize = 4;
inline constexpr int32_t kProgressStep = 1024;

// A match-search strategy. windowBase points 4095 bytes before lookahead;
// on entry distance holds the greatest distance to consider. On return
// length is 0 or 3..18 and, when it is not 0, distance holds the match's
// distance (2 .. the distance passed in).
using MatchFinder = void (*)(const uint8_t* windowBase, const uint8_t* lookahead,
                             int32_t& length, int32_t& distance);

// Receives (position, total) in bytes of the codec's input.
using ProgressProc = void (*)(int32_t position, int32_t total);

void FindMatchNone(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length,
                   int32_t& distance);
void FindMatch8(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length,
                int32_t& distance);
void FindMatch16(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length,
                 int32_t& distance);
void FindMatch32(const uint8_t* windowBase, const uint8_t* lookahead, int32_t& length,
                 int32_t& distance);

// Module variables: FindMatch16 and no hook at start-up.
extern MatchFinder ActiveMatchFinder;
extern ProgressProc ProgressHook;

std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& input);
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name);
std::unique_ptr<TMemoryStream> DecompressStream(TMemoryStream& input);
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name);
// The same on a file the caller has opened, and closes afterwards.
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file);
std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file);

// ---- Reentrant core -------------------------------------------------------

struct Progress {
  void (*call)(void* context, int32_t position, int32_t total) = nullptr;
  void* context = nullptr;

  explicit operator bool() const noexcept { return call != nullptr; }
  void operator()(int32_t position, int32_t total) const { call(context, position, total); }
};

struct CodecOptions {
  MatchFinder strategy = FindMatch16;
  Progress progress;
  // When the strategy is one of the four built-in ones, the encoder may use
  // an indexed search that gives the same tokens. false calls the strategy
  // once per token, as for any other strategy.
  bool fastSearch = true;
};

std::unique_ptr<TMemoryStream> Compress(TMemoryStream& input, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Compress(const uint8_t* data, int32_t size,
                                        const CodecOptions& options);
std::unique_ptr<TMemoryStream> CompressFile(const FileName& name, const CodecOptions& options);
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& input, const CodecOptions& options);
std::unique_ptr<TMemoryStream> Decompress(const uint8_t* data, int32_t size,
                                          const CodecOptions& options);
std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name, const CodecOptions& options);
std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file, const CodecOptions& options);

}  // namespace tovra
