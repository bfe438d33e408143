// A growable in-memory byte buffer with a size and a position, both signed
// 32-bit. Reading copies at most size - position bytes; writing past the size
// grows the stream; setting the size keeps the content and leaves new space
// uncleared.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tovra {

enum class SeekOrigin { Beginning, Current, End };

class TMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream();
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int32_t Size() const noexcept { return size_; }
  int32_t Position() const noexcept { return position_; }
  void SetPosition(int32_t position) noexcept { position_ = position; }
  int32_t Seek(int32_t offset, SeekOrigin origin) noexcept;

  // Keeps the content up to the new size; new space is not cleared. The
  // position is moved back when it would stand past the new size.
  void SetSize(int32_t size);
  // Room reserved without changing the size (never below the size).
  void SetCapacity(int32_t capacity);
  int32_t Capacity() const noexcept { return capacity_; }

  int32_t Read(void* buffer, int32_t count) noexcept;
  void ReadBuffer(void* buffer, int32_t count);         // EReadError when short
  int32_t Write(const void* buffer, int32_t count);     // EStreamError on OOM
  void WriteBuffer(const void* buffer, int32_t count);  // EWriteError when short

  // Room for a writer through Memory() that may run past the largest
  // stream: `bytes` are allocated, of which Capacity() counts what a
  // stream can hold. EStreamError when they cannot be had.
  void ReserveWorkArea(int64_t bytes);

  // Whole file in one read, then closed: EFOpenError, EReadError, and
  // EStreamError for a file that does not fit in the stream.
  void LoadFromFile(const FileName& name);
  // The rest of an open file, taken over whole where it was read at opening.
  void LoadFrom(ReadOnlyFile& file);
  // Creates or empties the file and writes the whole content from the first
  // byte, whatever the position: EFCreateError, EWriteError.
  void SaveToFile(const FileName& name) const;

  uint8_t* Memory() noexcept { return data_; }
  const uint8_t* Memory() const noexcept { return data_; }

 private:
  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t position_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace tovra
