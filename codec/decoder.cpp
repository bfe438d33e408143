// Decoder. A first pass over flags and lengths counts the decoded size, so
// the output is allocated once, exactly (with a little slack for wide
// copies), and the second pass writes into it without a check per byte.
#include <cstring>
#include <limits>

#include "codec/tovra.h"
#include "debuglog/DebugLog.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {
namespace {

// Room after the decoded data, so that a copy may always move 16 bytes at
// a time.
constexpr int32_t kSlack = 32;

// Decoded size of the tokens that are complete in the payload.
int64_t DecodedSize(const uint8_t* in, int64_t size) {
  int64_t i = 0;
  int64_t out = 0;
  while (i < size) {
    const unsigned flags = in[i++];
    for (int bit = 0; bit < 8 && i < size; ++bit) {
      if (flags & (1u << bit)) {
        ++i;
        ++out;
      } else {
        if (i + 2 > size) return out;
        out += (in[i + 1] & 0x0F) + LengthBias;
        i += 2;
      }
    }
  }
  return out;
}

// Copies a reference's run of `length` bytes from `distance` back; offsets
// before the data read as zero, and a run nearer than its length repeats.
// distance is 1..4096 (a stored distance of 0 means 4096).
inline void CopyRun(uint8_t* out, int64_t written, int32_t distance, int32_t length) {
  uint8_t* dst = out + written;
  if (written >= distance) {
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
      std::memcpy(dst, src, 16);
      if (length > 16) std::memcpy(dst + 16, src + 16, 2);
      return;
    }
    for (int32_t k = 0; k < length; ++k) dst[k] = src[k];
    return;
  }
  for (int32_t k = 0; k < length; ++k) {
    const int64_t s = written - distance + k;
    dst[k] = s < 0 ? 0 : out[s];
  }
}

}  // namespace

std::unique_ptr<TMemoryStream> Decompress(const uint8_t* data, int32_t size,
                                          const CodecOptions& options) {
  DebugTrace("Setup to decompress");
  const Progress& progress = options.progress;
  const int64_t payloadSize = size > kHeaderSize ? size - kHeaderSize : 0;
  const uint8_t* in = payloadSize > 0 ? data + kHeaderSize : nullptr;
  const int64_t decoded = DecodedSize(in, payloadSize);
  if (decoded > std::numeric_limits<int32_t>::max() - kSlack) throw EStreamError();

  auto result = std::make_unique<TMemoryStream>();
  result->SetCapacity(static_cast<int32_t>(decoded) + kSlack);
  result->SetSize(static_cast<int32_t>(decoded));
  uint8_t* out = result->Memory();

  int64_t i = 0;
  int64_t written = 0;
  unsigned flags = 0;
  int bitsLeft = 0;
  while (i < payloadSize) {
    if (progress && ((i + kHeaderSize) & (kProgressStep - 1)) == 0)
      progress(static_cast<int32_t>(i + kHeaderSize), size);
    if (bitsLeft == 0) {
      flags = in[i++];
      bitsLeft = 8;
    }
    if (flags & 1u) {
      if (i >= payloadSize) throw EReadError();
      out[written++] = in[i++];
    } else {
      if (i + 2 > payloadSize) throw EReadError();
      const unsigned b1 = in[i];
      const unsigned b2 = in[i + 1];
      i += 2;
      const int32_t ring = static_cast<int32_t>(b1 | ((b2 >> 4) << 8));
      const int32_t length = static_cast<int32_t>(b2 & 0x0F) + LengthBias;
      int32_t distance = static_cast<int32_t>(
          (static_cast<uint32_t>(written) - static_cast<uint32_t>(ring + OffsetBias)) & 0xFFFu);
      if (distance == 0) distance = kWindowSize;
      CopyRun(out, written, distance, length);
      written += length;
    }
    flags >>= 1;
    --bitsLeft;
  }
  DebugTrace("Done!");
  if (progress) progress(size, size);
  result->SetPosition(result->Size());
  return result;
}

std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& input, const CodecOptions& options) {
  auto result = Decompress(input.Memory(), input.Size(), options);
  input.SetPosition(input.Size());
  return result;
}

std::unique_ptr<TMemoryStream> DecompressFile(const std::string& fileName,
                                              const CodecOptions& options) {
  TMemoryStream input;
  input.LoadFromFile(fileName);
  return Decompress(input, options);
}

}  // namespace tovra
