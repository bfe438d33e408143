// What reading a file does alike on every system.
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/errors.h"
#include "platform/saver_state.h"

namespace tovra {
namespace {

// The largest content a stream holds; one byte more tells that a source
// goes past it.
constexpr int64_t kLargestContent = std::numeric_limits<int32_t>::max();

}  // namespace

// The first megabyte in memory; a source that goes on is spooled to a
// scratch file from there, so that memory stays bounded whatever its size.
// Where no scratch file can be made, or it fails, all of it is held in
// memory.
void ReadOnlyFile::ReadToEnd() {
  constexpr int64_t kInMemory = 1 << 20;
  int64_t capacity = kInMemory;
  content_.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity))));
  if (!content_) throw EStreamError();
  int64_t n = 0;
  bool ended = false;
  while (n < capacity && !ended) {
    const int64_t got = ReadSome(content_.get() + n, capacity - n);
    n += got;
    ended = got == 0;
  }
  if (!ended) {
    auto spool = std::make_unique<ScratchFile>();
    if (spool->Open() && spool->Write(content_.get(), n)) {
      int64_t spooled = n;
      for (;;) {
        const int64_t got = ReadSome(content_.get(), kInMemory);
        if (got == 0) {
          content_.reset();
          spool_ = std::move(spool);
          size_ = spooled;
          return;
        }
        if (spooled + got > kLargestContent) throw EStreamError();  // past the largest stream
        if (!spool->Write(content_.get(), got)) {
          // The scratch file failed: what it holds comes back into memory.
          n = spooled + got;
          capacity = n;
          void* all = std::malloc(static_cast<size_t>(capacity));
          if (all == nullptr) throw EStreamError();
          std::memcpy(static_cast<uint8_t*>(all) + spooled, content_.get(), static_cast<size_t>(got));
          content_.reset(static_cast<uint8_t*>(all));
          if (!spool->ReadAt(all, 0, spooled)) throw EReadError();
          break;
        }
        spooled += got;
      }
    }
  }
  while (!ended) {
    if (n == capacity) {
      if (capacity > kLargestContent) throw EStreamError();  // past the largest stream
      capacity = std::min(2 * capacity, kLargestContent + 1);
      void* grown = std::realloc(content_.get(), static_cast<size_t>(capacity));
      if (grown == nullptr) throw EStreamError();
      (void)content_.release();
      content_.reset(static_cast<uint8_t*>(grown));
    }
    const int64_t got = ReadSome(content_.get() + n, capacity - n);
    n += got;
    ended = got == 0;
  }
  if (n > kLargestContent) throw EStreamError();
  size_ = n;
}

void ReadOnlyFile::TakeUnsized(UnsizedSource unsized) {
  if (unsized == UnsizedSource::ReadAtOpening)
    ReadToEnd();
  else
    sizeKnown_ = false;
}

int64_t ReadOnlyFile::ReadUpTo(void* buffer, int64_t count) {
  if (content_ || spool_) {
    const int64_t n = std::min(count, size_ - consumed_);
    ReadExactly(buffer, n);
    return n;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = ReadSome(p + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

void ReadOnlyFile::ReadExactly(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (content_ || spool_) {
    ReadAt(p, consumed_, count);
    consumed_ += count;
    return;
  }
  while (count > 0) {
    const int64_t got = ReadSome(p, count);
    if (got == 0) throw EReadError();
    p += got;
    count -= got;
  }
}

void ReadOnlyFile::ReadAt(void* buffer, int64_t offset, int64_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  if (offset < 0 || count > size_ - offset) throw EReadError();
  if (content_) {
    std::memcpy(p, content_.get() + offset, static_cast<size_t>(count));
    return;
  }
  if (spool_) {
    if (!spool_->ReadAt(p, offset, count)) throw EReadError();
    return;
  }
  while (count > 0) {
    const int64_t got = ReadSomeAt(p, offset, count);
    if (got == 0) throw EReadError();
    p += got;
    offset += got;
    count -= got;
  }
}

FileBytes ReadOnlyFile::TakeContent() noexcept {
  if (consumed_ != 0) return nullptr;
  return std::move(content_);
}

// The whole save is the streamed one, given every byte at once.
void ReplaceFileContent(const FileName& name, const void* data, int64_t size, const FileIdentity& input) {
  FileSaver saver(name, input);
  saver.Write(data, size);
  saver.Commit();
}

FileSaver::FileSaver(const FileName& name, const FileIdentity& input) : state_(State::Make(name, input)) {
  try {
    state_->Open();
  } catch (...) {
    state_->failure = std::current_exception();
  }
}

FileSaver::~FileSaver() = default;

bool FileSaver::Seekable() const noexcept { return state_->failure || !state_->direct; }

void FileSaver::Write(const void* data, int64_t size) {
  if (state_->failure) return;
  if (!state_->Write(static_cast<const uint8_t*>(data), size))
    state_->failure = std::make_exception_ptr(EWriteError());
}

void FileSaver::WriteAt(int64_t offset, const void* data, int64_t size) {
  if (state_->failure) return;
  if (!state_->WriteAt(offset, static_cast<const uint8_t*>(data), size))
    state_->failure = std::make_exception_ptr(EWriteError());
}

void FileSaver::Commit() {
  if (state_->failure) std::rethrow_exception(state_->failure);
  state_->Finish();
}

}  // namespace tovra
