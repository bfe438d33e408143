// What tovra.Compressor and tovra.Decompressor share: the lock that keeps
// one thread at a time in an object, the input an object holds between
// calls, and the bytes object a call's output is made in.
#pragma once

#include <cstdint>
#include <vector>

#include "python/src/module.h"

namespace tovra::python {

// Calls at least this big let other threads run while the library works;
// smaller ones cost less with the interpreter's lock kept.
constexpr size_t kLetGoFrom = 32 << 10;

// The object's own lock, taken for the length of a method call, so that
// calls from several threads follow one another. A thread that finds it
// taken waits with the interpreter's lock let go.
class ObjectLock {
 public:
  explicit ObjectLock(PyThread_type_lock lock) : lock_(lock) {
    if (PyThread_acquire_lock(lock_, NOWAIT_LOCK) == 0) {
      Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(lock_, WAIT_LOCK);
      Py_END_ALLOW_THREADS
    }
  }
  ~ObjectLock() { PyThread_release_lock(lock_); }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
  PyThread_type_lock lock_;
};

// Input given to an object and not yet taken by the library: the rest of
// a bytes object, held by reference (it cannot change), or a copy.
class HeldInput {
 public:
  HeldInput() = default;
  ~HeldInput() { Clear(); }
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

  bool empty() const noexcept { return size() == 0; }
  size_t size() const noexcept { return end_ - at_; }
  const uint8_t* data() const noexcept {
    return (bytes_ != nullptr ? reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes_)) : copy_.data()) +
           at_;
  }
  void Consume(size_t n) noexcept {
    at_ += n;
    if (at_ == end_) Clear();
  }
  // Holds view's bytes from `at` on, the rest of a call's input: by
  // reference where `source` is a bytes object read in place. False, with
  // MemoryError set, where the copy cannot be had.
  bool Keep(PyObject* source, const BytesView& view, size_t at) {
    Clear();
    if (at == view.size()) return true;
    if (PyBytes_CheckExact(source) && view.data() == PyBytes_AS_STRING(source)) {
      Py_INCREF(source);
      bytes_ = source;
      at_ = at;
      end_ = view.size();
      return true;
    }
    return Append(static_cast<const uint8_t*>(view.data()) + at, view.size() - at);
  }
  // Copies bytes after those held.
  bool Append(const uint8_t* bytes, size_t n) {
    if (n == 0) return true;  // what is held stays as it is held
    try {
      if (bytes_ != nullptr) {
        copy_.assign(data(), data() + size());
        Py_CLEAR(bytes_);
        end_ -= at_;
        at_ = 0;
      } else if (at_ > 0) {
        copy_.erase(copy_.begin(), copy_.begin() + static_cast<ptrdiff_t>(at_));
        end_ -= at_;
        at_ = 0;
      }
      copy_.insert(copy_.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
    end_ += n;
    return true;
  }
  void Clear() noexcept {
    Py_CLEAR(bytes_);
    copy_.clear();
    at_ = end_ = 0;
  }

 private:
  PyObject* bytes_ = nullptr;
  std::vector<uint8_t> copy_;
  size_t at_ = 0;
  size_t end_ = 0;
};

// A call's output, made in a bytes object that grows, up to `limit` bytes,
// as the library fills it, and is cut to its size at the end.
class Output {
 public:
  // `guess`: the size to start from.
  Output(size_t limit, size_t guess) : limit_(limit), guess_(guess < limit ? guess : limit) {}
  ~Output() { Py_XDECREF(bytes_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // False, with MemoryError set, where the first room cannot be had.
  bool Start() {
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(guess_));
    capacity_ = guess_;
    return bytes_ != nullptr;
  }
  uint8_t* room() noexcept { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_)) + made_; }
  size_t room_size() const noexcept { return capacity_ - made_; }
  void Made(size_t n) noexcept { made_ += n; }
  bool Full() const noexcept { return made_ == limit_; }
  size_t made() const noexcept { return made_; }
  // More room, while under the limit: false where there is none to give
  // (the limit reached), or with MemoryError set where it cannot be had.
  bool Grow() {
    if (capacity_ == limit_ || made_ < capacity_) return false;
    const size_t more = capacity_ < (size_t{64} << 20) ? capacity_ : size_t{64} << 20;
    const size_t capacity = limit_ - capacity_ < more ? limit_ : capacity_ + (more > 0 ? more : 4096);
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(capacity)) != 0) {
      bytes_ = nullptr;
      failed_ = true;
      return false;
    }
    capacity_ = capacity;
    return true;
  }
  // Room for `total` bytes in all, where that is more than there is.
  bool GrowTo(size_t total) {
    if (total <= capacity_ || total > limit_) return Grow();
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(total)) != 0) {
      bytes_ = nullptr;
      failed_ = true;
      return false;
    }
    capacity_ = total;
    return true;
  }
  bool Failed() const noexcept { return failed_; }
  // The bytes made, the object's to own; null with the exception set.
  PyObject* Result() {
    if (bytes_ == nullptr) return nullptr;
    if (made_ != capacity_ && _PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(made_)) != 0) {
      bytes_ = nullptr;
      return nullptr;
    }
    PyObject* result = bytes_;
    bytes_ = nullptr;
    return result;
  }

 private:
  PyObject* bytes_ = nullptr;
  size_t limit_;
  size_t guess_;
  size_t capacity_ = 0;
  size_t made_ = 0;
  bool failed_ = false;
};

// max_length: an int, -1 (or any negative) for no limit.
bool MaxLengthFrom(PyObject* value, size_t* limit);

}  // namespace tovra::python
