// What the parts of the Python module share: its exception, the library's
// statuses as Python exceptions, and argument conversion for calls made
// the fast way (METH_FASTCALL | METH_KEYWORDS).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <initializer_list>

#include "lib/tovra.h"

namespace tovra::python {

// tovra.TovraError, made when the module is.
extern PyObject* TovraError;

// Raises the exception for a failed status: MemoryError for
// TOVRA_ERROR_MEMORY, else TovraError with the status's name. Returns null.
PyObject* RaiseStatus(tovra_status status);

// Sorts a call's arguments into `out` by name, positional ones first;
// missing ones are left null. The first `required` must be given. False,
// with TypeError set, for an argument too many, unknown, repeated or missing.
bool SortArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::initializer_list<const char*> names, Py_ssize_t required, PyObject** out);

// `level`: an int, 0..3 or TOVRA_LEVEL_OPTIMAL (ValueError, TypeError).
bool LevelFrom(PyObject* value, int* level);
// `threads`: an int, 0 (every CPU the process may use) or more.
bool ThreadsFrom(PyObject* value, int* threads);
// A flag from any object's truth.
bool FlagFrom(PyObject* value, bool* flag);

// An object's bytes, held for the length of a call: anything with the
// buffer protocol (TypeError for others, str too). Bytes laid out in one
// piece are read in place; others (a memoryview with steps, a slice of a
// matrix) are copied into one piece, in C order, as tobytes() gives them.
class BytesView {
 public:
  BytesView() = default;
  ~BytesView() { Release(); }
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;

  // False, with the exception set, for an object that has no such bytes.
  bool Take(PyObject* object, const char* function);
  const void* data() const noexcept { return copy_ != nullptr ? copy_ : view_.buf; }
  size_t size() const noexcept { return static_cast<size_t>(view_.len); }
  void Release() {
    if (view_.obj != nullptr) PyBuffer_Release(&view_);
    PyMem_RawFree(copy_);
    copy_ = nullptr;
  }

 private:
  Py_buffer view_{};
  void* copy_ = nullptr;
};

// The types and functions the other files add to the module.
bool AddCompressor(PyObject* module);
bool AddDecompressor(PyObject* module);
extern PyMethodDef kFileMethods[];

}  // namespace tovra::python
