#include "cli/file_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "debuglog/DebugLog.h"
#include "lib/tovra.h"
#include "platform/errors.h"
#include "platform/status.h"

namespace tovra {
namespace {

// The stream for an output that cannot go back to write its header (a
// pipe, a device): the first part is held in memory, the rest in a
// scratch file, and all of it goes out once the header is known. Where no
// scratch file can be had, or it fails, all of it is held in memory.
class HeldStream {
 public:
  static constexpr size_t kInMemory = 8 << 20;
  static constexpr size_t kHeader = 4;

  HeldStream() : memory_(kHeader, 0) {}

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

  void SendTo(FileSaver& saver, const unsigned char (&header)[kHeader]) {
    std::memcpy(memory_.data(), header, kHeader);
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

// What the callbacks of one call share. No exception may pass through the
// library: the first failure raised in a callback is held and raised again
// once it has returned, and every read after it fails at once, so that the
// call ends soon. Reads of parts of the input may come from the library's
// workers at once, the writes and reports from the calling thread.
struct Transfer {
  Transfer(ReadOnlyFile& input, ShowProgressFn report)
      : file(input), left(input.SizeKnown() ? input.Size() : INT64_MAX), progress(report) {}

  ReadOnlyFile& file;
  int64_t left;  // input bytes not yet read (of one of unknown size, as many as it has)
  ShowProgressFn progress;
  // The last report passed on, while the input's size is not known.
  int64_t shownPosition = 0;
  int64_t shownTotal = 1;
  FileSaver* saver = nullptr;  // where the bytes go,
  HeldStream* held = nullptr;  // or where they wait for the header
  std::mutex mutex;
  std::exception_ptr failure;
  std::atomic<bool> failed = false;

  void Fail() {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::current_exception();
    failed.store(true, std::memory_order_release);
  }
  bool Failed() const { return failed.load(std::memory_order_acquire); }
};

ptrdiff_t ReadInput(void* context, void* buffer, size_t size) {
  auto& t = *static_cast<Transfer*>(context);
  if (t.Failed()) return -1;
  int64_t n = std::min(static_cast<int64_t>(std::min<size_t>(size, INT64_MAX)), t.left);
  try {
    if (t.file.SizeKnown())
      t.file.ReadExactly(buffer, n);
    else
      n = t.file.ReadUpTo(buffer, n);
  } catch (...) {
    t.Fail();
    return -1;
  }
  t.left -= n;
  return static_cast<ptrdiff_t>(n);
}

// Any part of the input, from any thread.
ptrdiff_t ReadInputAt(void* context, void* buffer, size_t size, uint64_t offset) {
  auto& t = *static_cast<Transfer*>(context);
  if (t.Failed()) return -1;
  const auto from = static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX));
  const int64_t n = std::min(static_cast<int64_t>(std::min<size_t>(size, INT64_MAX)),
                             std::max<int64_t>(0, t.file.Size() - from));
  try {
    t.file.ReadAt(buffer, from, n);
  } catch (...) {
    t.Fail();
    return -1;
  }
  return static_cast<ptrdiff_t>(n);
}

int WriteOutput(void* context, const void* data, size_t size) {
  auto& t = *static_cast<Transfer*>(context);
  if (t.Failed()) return 1;
  try {
    if (t.held != nullptr)
      t.held->Add(static_cast<const uint8_t*>(data), size);
    else
      t.saver->Write(data, static_cast<int64_t>(size));
  } catch (...) {
    t.Fail();
    return 1;
  }
  return 0;
}

void ReportProgress(void* context, int32_t position, int32_t total) {
  auto& t = *static_cast<Transfer*>(context);
  if (t.Failed()) return;
  if (!t.file.SizeKnown()) {
    // The totals grow with what has been read: a share below the last one
    // shown is not passed on, so that the bar never draws back.
    if (int64_t{position} * t.shownTotal < t.shownPosition * total) return;
    t.shownPosition = position;
    t.shownTotal = std::max<int32_t>(total, 1);
  }
  try {
    t.progress(position, total);
  } catch (...) {
    t.Fail();
  }
}

tovra_options OptionsFor(int threads, Transfer& t) {
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  if (t.progress != nullptr) {
    options.progress = ReportProgress;
    options.progress_context = &t;
  }
  return options;
}

// A callback's failure, or the library's status as the platform's failure.
void Raise(tovra_status status, const Transfer& t) {
  if (t.failure) std::rethrow_exception(t.failure);
  RaiseStatus(status);
}

}  // namespace

// The payload goes to the save as it is made, behind room for the header,
// which is written last; an output that cannot go back (a pipe, a device)
// is given the stream at the end.
void CompressFileTo(ReadOnlyFile& file, FileSaver& saver, int level, int threads, ShowProgressFn progress) {
  Transfer t(file, progress);
  tovra_options options = OptionsFor(threads, t);
  options.read_at = ReadInputAt;
  options.read_at_context = &t;
  HeldStream held;
  const bool seekable = saver.Seekable();
  unsigned char header[HeldStream::kHeader] = {};
  if (seekable) {
    // Until the real header is written, one that no stream can have: a
    // save cut short (the process killed) never leaves a stream that
    // decodes.
    saver.Write(TOVRA_HEADER_PENDING, sizeof header);
    t.saver = &saver;
  } else {
    t.held = &held;
  }
  size_t streamSize = 0;
  // A source of unknown size (a pipe) is compressed as it comes, on every
  // thread; a file, each thread reading its own part.
  const bool sized = file.SizeKnown();
  if (!sized) options.read_at = nullptr;
  const tovra_status status = tovra_compress_stream(
      sized ? nullptr : ReadInput, &t, sized ? static_cast<size_t>(file.Size()) : TOVRA_SIZE_UNKNOWN,
      WriteOutput, &t, level, &options, header, &streamSize);
  Raise(status, t);
  if (seekable)
    saver.WriteAt(0, header, sizeof header);
  else
    held.SendTo(saver, header);
}

// Decoded through buffers: neither the stream nor the data is held whole.
// A stream cut short, known at its end, fails before the save is made.
void DecompressFileTo(ReadOnlyFile& file, FileSaver& saver, ShowProgressFn progress) {
  DebugTrace("Setup to decompress");
  if (file.Size() > std::numeric_limits<int32_t>::max()) throw EStreamError();  // past the format's limit
  Transfer t(file, progress);
  t.saver = &saver;
  const tovra_options options = OptionsFor(1, t);
  size_t decoded = 0;
  // A source of unknown size (a pipe) is expanded as it comes, to its end.
  const size_t size = file.SizeKnown() ? static_cast<size_t>(file.Size()) : TOVRA_SIZE_UNKNOWN;
  Raise(tovra_decompress_stream(ReadInput, &t, size, WriteOutput, &t, &options, &decoded), t);
  DebugTrace("Done!");
}

}  // namespace tovra
