// The core's encoder and decoder on memory streams and files, with its
// status codes turned into the platform's exceptions.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "codec/tovra.h"
#include "debuglog/DebugLog.h"
#include "lib/core.h"
#include "lib/encode/token_writer.h"
#include "lib/encode/window.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace tovra {
namespace {

// The core's options: the level whose scan the strategy is, where it may
// be searched for, or else the strategy itself.
core::EncodeOptions CoreOptions(const CodecOptions& options) {
  core::EncodeOptions core;
  core.progress = options.progress;
  core.threads = options.threads;
  if (const int level = LevelOfScan(options.strategy); options.fastSearch && level >= 0)
    core.level = level;
  else
    core.strategy = options.strategy;
  return core;
}

// A status of the core as the failure the platform reports.
void Raise(tovra_status status) {
  switch (status) {
    case TOVRA_OK:
      return;
    case TOVRA_ERROR_TRUNCATED:
      throw EReadError();
    case TOVRA_ERROR_MEMORY:
      throw EOutOfMemory();
    default:
      throw EStreamError();  // past the format's limit
  }
}

// The window's buffer, which the core allocates, is a work buffer.
template <typename... Args>
detail::Window MakeWindow(Args&&... args) {
  try {
    return detail::Window(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::unique_ptr<TMemoryStream> Encode(detail::Window& window, const core::EncodeOptions& options) {
  const int32_t n = window.Size();
  Raise(core::Admissible(n, options));
  // The result doubles as the work buffer: room for a payload of all
  // literals, which may pass the largest stream; only the pages written are
  // ever touched, and whether the result fits is known at the end.
  auto result = std::make_unique<TMemoryStream>();
  try {
    result->ReserveWorkArea(core::EncodeRoom(n));
  } catch (const EStreamError&) {
    throw EOutOfMemory();  // it is the work buffer that could not be had
  }
  int64_t size = 0;
  Raise(core::Encode(window, options, result->Memory(), &size));
  const auto total = static_cast<int32_t>(size);
  result->SetSize(total);
  result->SetCapacity(total);
  result->SetPosition(total);
  return result;
}

}  // namespace

std::unique_ptr<TMemoryStream> Compress(const uint8_t* data, int32_t size, const CodecOptions& codec) {
  const core::EncodeOptions options = CoreOptions(codec);
  if (size < 0) size = 0;
  if (core::ReadsInPlace(options)) {
    detail::Window window = MakeWindow(size, data);
    return Encode(window, options);
  }
  detail::Window window = MakeWindow(size, detail::Window::Source([&data](uint8_t* to, int32_t count) {
                                       detail::CopyForward(to, data, static_cast<size_t>(count));
                                       data += count;
                                     }));
  return Encode(window, options);
}

std::unique_ptr<TMemoryStream> Compress(TMemoryStream& input, const CodecOptions& codec) {
  const core::EncodeOptions options = CoreOptions(codec);
  input.SetPosition(0);
  if (core::ReadsInPlace(options)) {
    detail::Window window = MakeWindow(input.Size(), static_cast<const uint8_t*>(input.Memory()));
    auto result = Encode(window, options);
    input.SetPosition(input.Size());  // read to its end, as by the other way
    return result;
  }
  detail::Window window = MakeWindow(
      input.Size(),
      detail::Window::Source([&input](uint8_t* to, int32_t count) { input.ReadBuffer(to, count); }));
  return Encode(window, options);
}

// The file is read as the encoder goes, so the input is never held whole.
std::unique_ptr<TMemoryStream> CompressFile(ReadOnlyFile& file, const CodecOptions& codec) {
  const core::EncodeOptions options = CoreOptions(codec);
  if (file.Size() > std::numeric_limits<int32_t>::max()) throw EStreamError();
  detail::Window window = MakeWindow(
      static_cast<int32_t>(file.Size()),
      detail::Window::Source([&file](uint8_t* to, int32_t count) { file.ReadExactly(to, count); }));
  return Encode(window, options);
}

std::unique_ptr<TMemoryStream> CompressFile(const FileName& name, const CodecOptions& options) {
  ReadOnlyFile file(name);
  return CompressFile(file, options);
}

// The decoded size is counted first, so that the result is allocated once,
// exactly (with a little slack for wide copies).
std::unique_ptr<TMemoryStream> Decompress(const uint8_t* data, int32_t size, const CodecOptions& options) {
  DebugTrace("Setup to decompress");
  if (size < 0) size = 0;
  const core::Extent extent = core::DecodedExtent(data, size);
  if (extent.cutShort) throw EReadError();
  if (extent.size > kLargestStream - core::kDecodeSlack) throw EStreamError();
  auto result = std::make_unique<TMemoryStream>();
  const auto decoded = static_cast<int32_t>(extent.size);
  result->SetCapacity(decoded + static_cast<int32_t>(core::kDecodeSlack));
  result->SetSize(decoded);
  int64_t written = 0;
  Raise(core::Decode(data, size, result->Memory(), decoded + core::kDecodeSlack, &written, options.progress));
  DebugTrace("Done!");
  result->SetPosition(result->Size());
  return result;
}

std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& input, const CodecOptions& options) {
  auto result = Decompress(input.Memory(), input.Size(), options);
  input.SetPosition(input.Size());
  return result;
}

std::unique_ptr<TMemoryStream> DecompressFile(ReadOnlyFile& file, const CodecOptions& options) {
  TMemoryStream input;
  input.LoadFrom(file);
  return Decompress(input, options);
}

std::unique_ptr<TMemoryStream> DecompressFile(const FileName& name, const CodecOptions& options) {
  ReadOnlyFile file(name);
  return DecompressFile(file, options);
}

namespace {

void SaveBytes(void* context, const uint8_t* bytes, size_t size) {
  static_cast<FileSaver*>(context)->Write(bytes, static_cast<int64_t>(size));
}

// The stream for an output that cannot go back to write its header (a
// pipe, a device): the first part is held in memory, the rest in a
// scratch file, and all of it goes out once the header is known. Where no
// scratch file can be had, or it fails, all of it is held in memory.
class HeldStream {
 public:
  static constexpr size_t kInMemory = 8 << 20;

  HeldStream() : memory_(kHeaderSize, 0) {}

  void Add(const uint8_t* bytes, size_t size) {
    if (!spilling_ && (memory_.size() + size <= kInMemory || noScratch_)) {
      memory_.insert(memory_.end(), bytes, bytes + size);
      return;
    }
    if (!spilling_) {
      spilling_ = scratch_.Open();
      noScratch_ = !spilling_;
    }
    if (spilling_ && scratch_.Write(bytes, static_cast<int64_t>(size))) {
      spilled_ += size;
      return;
    }
    if (spilling_) Recall();
    memory_.insert(memory_.end(), bytes, bytes + size);
  }

  void SendTo(FileSaver& saver, const uint8_t (&header)[kHeaderSize]) {
    std::memcpy(memory_.data(), header, kHeaderSize);
    saver.Write(memory_.data(), static_cast<int64_t>(memory_.size()));
    std::vector<uint8_t> piece(std::min<size_t>(spilled_, 1 << 20));
    for (size_t done = 0; done < spilled_; done += piece.size()) {
      const size_t n = std::min(piece.size(), spilled_ - done);
      if (!scratch_.ReadAt(piece.data(), static_cast<int64_t>(done), static_cast<int64_t>(n)))
        throw EWriteError();
      saver.Write(piece.data(), static_cast<int64_t>(n));
    }
  }

 private:
  // The scratch file failed: what it holds comes back into memory.
  void Recall() {
    const size_t held = memory_.size();
    memory_.resize(held + spilled_);
    if (!scratch_.ReadAt(memory_.data() + held, 0, static_cast<int64_t>(spilled_))) throw EWriteError();
    spilled_ = 0;
    spilling_ = false;
    noScratch_ = true;
  }

  std::vector<uint8_t> memory_;  // the header's room first
  ScratchFile scratch_;
  size_t spilled_ = 0;  // bytes in the scratch file
  bool spilling_ = false;
  bool noScratch_ = false;
};

void HoldBytes(void* context, const uint8_t* bytes, size_t size) {
  static_cast<HeldStream*>(context)->Add(bytes, size);
}

}  // namespace

// The payload goes to the save as it is made, behind room for the header,
// which is written last; an output that cannot go back (a pipe, a device)
// is given the stream at the end.
void CompressFileTo(ReadOnlyFile& file, FileSaver& saver, const CodecOptions& codec) {
  const core::EncodeOptions options = CoreOptions(codec);
  if (file.Size() > std::numeric_limits<int32_t>::max()) throw EStreamError();
  const auto n = static_cast<int32_t>(file.Size());
  Raise(core::Admissible(n, options));
  core::ParallelInput input;
  if (file.Content() != nullptr && core::ReadsInPlace(options))
    input.data = file.Content();
  else
    input.readAt = [&file](uint8_t* to, int64_t offset, int32_t count) { file.ReadAt(to, offset, count); };
  const bool seekable = saver.Seekable();
  HeldStream held;
  // Until the real header is written, one that no stream can have: a save
  // cut short (the process killed) never leaves a stream that decodes.
  if (seekable) saver.Write(TOVRA_HEADER_PENDING, kHeaderSize);
  uint8_t header[kHeaderSize] = {};
  detail::TokenSink sink{seekable ? SaveBytes : HoldBytes, seekable ? static_cast<void*>(&saver) : &held};
  int64_t payload = 0;
  Raise(core::EncodeParallel(n, input, options, sink, &payload));
  detail::StoreHeader(header, payload);
  if (seekable)
    saver.WriteAt(0, header, kHeaderSize);
  else
    held.SendTo(saver, header);
}

namespace {

ptrdiff_t ReadFromFile(void* context, void* buffer, size_t size) {
  auto& file = *static_cast<ReadOnlyFile*>(context);
  file.ReadExactly(buffer, static_cast<int64_t>(size));
  return static_cast<ptrdiff_t>(size);
}

int WriteToSave(void* context, const void* data, size_t size) {
  static_cast<FileSaver*>(context)->Write(data, static_cast<int64_t>(size));
  return 0;
}

}  // namespace

// Decoded through buffers: neither the stream nor the data is held whole.
// A stream cut short, known at its end, fails before the save is made.
void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver, const CodecOptions& options) {
  DebugTrace("Setup to decompress");
  if (file.Size() > kLargestStream) throw EStreamError();
  core::StreamDecodeOptions decode;
  decode.progress = options.progress;
  int64_t decoded = 0;
  tovra_status status = TOVRA_ERROR_MEMORY;
  try {
    status = core::DecodeStream(ReadFromFile, &file, file.Size(), WriteToSave, &saver, decode, &decoded);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  Raise(status);
  DebugTrace("Done!");
}

}  // namespace tovra
