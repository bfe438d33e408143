// tovra._tovra: the library's calls on bytes-like objects, and the module
// itself. Each call takes the object's bytes in place, lets other threads
// run while the library works, and makes its result in a bytes object of
// the right size.
#include "python/src/module.h"

#include <climits>

namespace tovra::python {

// Carries Python calls to the library and its answers back. Arguments pass through SortArguments
// and the converters LevelFrom and ThreadsFrom, then BytesView holds the input while the library
// reads it, and a failed status becomes an exception in RaiseStatus. A null or false result tells
// the caller that an exception is set, except from IntIn, which leaves the range error to its
// callers. Two things outlive a call: TovraError, which PyInit__tovra fills before the module can
// be used, and a compressor per thread. Between the ALLOW_THREADS macros no Python API may be
// called, so objects and raw pointers are made ready beforehand.
PyObject* TovraError = nullptr;

// Builds the exception instance by hand, rather than with PyErr_Format, so that `status` and
// `code` can be set on it before it is raised. If a step on the way fails, that step's own
// exception is left set instead, and the caller still gets null.
PyObject* RaiseStatus(tovra_status status) {
  if (status == TOVRA_ERROR_MEMORY) return PyErr_NoMemory();
  PyObject* message = PyUnicode_FromFormat("%s: %s", tovra_status_name(status), tovra_status_string(status));
  if (message == nullptr) return nullptr;
  PyObject* error = PyObject_CallOneArg(TovraError, message);
  Py_DECREF(message);
  if (error == nullptr) return nullptr;
  PyObject* name = PyUnicode_FromString(tovra_status_name(status));
  PyObject* code = PyLong_FromLong(static_cast<long>(status));
  if (name != nullptr && code != nullptr && PyObject_SetAttrString(error, "status", name) == 0 &&
      PyObject_SetAttrString(error, "code", code) == 0)
    PyErr_SetObject(TovraError, error);
  // PyErr_SetObject takes its own references, so the local ones are dropped on success and failure
  // alike; the X forms allow for a name or code that was never made.
  Py_XDECREF(code);
  Py_XDECREF(name);
  Py_DECREF(error);
  return nullptr;
}

// The pointers put in `out` are borrowed from the caller's argument array and must not be
// released. With names {"data", "level", "threads"}, the call compress(b, threads=4) arrives as
// nargs 1, args {b, 4} and kwnames ("threads",), and leaves out as {b, null, 4}.
bool SortArguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::initializer_list<const char*> names, Py_ssize_t required, PyObject** out) {
  const auto count = static_cast<Py_ssize_t>(names.size());
  if (nargs > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments (%zd given)", function, count, nargs);
    return false;
  }
  // Every slot is written here, since callers pass an uninitialised array and the checks below
  // read null as "not given".
  for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t i = 0;
    for (const char* name : names) {
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) break;
      ++i;
    }
    // The search ran through all the names without a break, so i is no valid index into `out`.
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
      return false;
    }
    // (The analyser takes names' size and its elements for two things.)
    if (out[i] != nullptr) {  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult)
      // Reached when a keyword names a slot already filled, as in compress(b, data=b), where the
      // positional b took slot 0.
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function, key);
      return false;
    }
    // In the fast calling convention keyword values follow the positional ones in the same array,
    // in the order of kwnames.
    out[i] = args[nargs + k];
  }
  // Required arguments are the leading names, so a new one has to go before the optional ones.
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult): as above
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names.begin()[i]);
      return false;
    }
  }
  return true;
}

namespace {

// An int in [low, high], or -1 with ValueError (or TypeError for no int).
bool IntIn(PyObject* value, long low, long high, const char* what, long* result) {
  // Takes ints and objects with __index__, and refuses floats and strings. Whatever error that
  // raised is replaced by one that names the argument.
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(value)->tp_name);
    return false;
  }
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // -1 is also a proper value and the result on overflow, so only a pending exception marks a
  // failure here.
  if (v == -1 && PyErr_Occurred()) return false;
  // Out of range returns false with no exception set. LevelFrom and ThreadsFrom rely on this: they
  // test PyErr_Occurred and word the ValueError themselves, without hiding a TypeError.
  if (overflow != 0 || v < low || v > high) return false;
  *result = v;
  return true;
}

}  // namespace

bool LevelFrom(PyObject* value, int* level) {
  long v = 0;
  if (!IntIn(value, 0, TOVRA_LEVEL_OPTIMAL, "level", &v)) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_ValueError, "level must be 0, 1, 2, 3 or tovra.OPTIMAL (%d), not %R",
                   TOVRA_LEVEL_OPTIMAL, value);
    return false;
  }
  *level = static_cast<int>(v);
  return true;
}

bool ThreadsFrom(PyObject* value, int* threads) {
  long v = 0;
  // The upper bound is INT_MAX so that the cast to int below cannot change the value where long is
  // wider.
  if (!IntIn(value, 0, INT_MAX, "threads", &v)) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_ValueError, "threads must be 0 (every CPU) or more, not %R", value);
    return false;
  }
  *threads = static_cast<int>(v);
  return true;
}

bool FlagFrom(PyObject* value, bool* flag) {
  // Negative when the object's own truth test raised; that exception is passed on as it is.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return false;
  *flag = truth != 0;
  return true;
}

bool BytesView::Take(PyObject* object, const char* function) {
  // str has no buffer and would fail below anyway; testing it first lets the message say what to
  // do.
  if (PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "%s() takes a bytes-like object, not str (encode it first)", function);
    return false;
  }
  // PyBUF_FULL_RO accepts read-only, stepped and indirect layouts, so an unusual layout is dealt
  // with here by copying rather than refused by the exporter.
  if (PyObject_GetBuffer(object, &view_, PyBUF_FULL_RO) != 0) {
    // Release, which the destructor also runs, takes a non-null obj as a buffer to give back;
    // after a failure there is none.
    view_.obj = nullptr;
    // Only a TypeError is reworded. Others, such as a BufferError from the exporter, reach the
    // caller unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s() takes a bytes-like object, not %.100s", function,
                   Py_TYPE(object)->tp_name);
    }
    return false;
  }
  // Fortran-ordered data is one block too but not in C order, so it goes on to the copy. For
  // memoryview(b"abcdef")[::2], len is 3 and the copy holds "ace"; size() reads view_.len and so
  // is right for both cases.
  if (PyBuffer_IsContiguous(&view_, 'C')) return true;
  // The copy's memory is the raw allocator's, which needs no lock, so that
  // Release may run with the interpreter's lock let go.
  copy_ = PyMem_RawMalloc(view_.len > 0 ? static_cast<size_t>(view_.len) : 1);
  if (copy_ == nullptr) {
    Release();
    PyErr_NoMemory();
    return false;
  }
  if (PyBuffer_ToContiguous(copy_, &view_, view_.len, 'C') != 0) {
    Release();
    return false;
  }
  return true;
}

namespace {

// Below the size from which the library's threads take part, a call runs
// through its thread's own compressor, which allocates nothing once it has
// seen an input of that size; above it, a call's own tables are a small
// part of its work, and the compressor keeps no memory sized for it.
constexpr size_t kReusedBelow = size_t{1} << 20;

// One compressor per thread, made at the thread's first small input and freed when the thread
// ends. Calls run with the interpreter's lock let go, so a shared one could be used by two threads
// at once. If making it failed, null is returned for the rest of the thread's life, and Compress
// then takes the path without one.
tovra_compressor* ThreadsCompressor() {
  struct Held {
    tovra_compressor* compressor = tovra_compressor_new();
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { tovra_compressor_free(compressor); }
  };
  thread_local Held held;
  return held.compressor;
}

PyObject* Compress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!SortArguments("compress", args, nargs, kwnames, {"data", "level", "threads"}, 1, arg)) return nullptr;
  int level = 2;
  int threads = 1;
  // Level and threads are checked before the input is taken, so a bad option costs no copy of a
  // stepped view.
  if (arg[1] != nullptr && !LevelFrom(arg[1], &level)) return nullptr;
  if (arg[2] != nullptr && !ThreadsFrom(arg[2], &threads)) return nullptr;
  BytesView in;
  if (!in.Take(arg[0], "compress")) return nullptr;
  const size_t n = in.size();
  // Past the format's limit the library says so before it allocates; so
  // does this, before the room for a stream that cannot be is sought.
  if (n > 0x7FFFFFFF) return RaiseStatus(TOVRA_ERROR_TOO_LARGE);
  const size_t room = tovra_compress_bound(n) + 1;  // the stream made in place
  // A null source leaves the bytes unset. Writing into the object is allowed only because nothing
  // else refers to it yet.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
  if (out == nullptr) return nullptr;
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  size_t made = 0;
  tovra_status status = TOVRA_OK;
  void* dst = PyBytes_AS_STRING(out);
  // The macros open and close a brace scope, so `compressor` ends with it, while status and made
  // are declared outside to be read afterwards. An input of 1048575 bytes uses the thread's
  // compressor, one of 1048576 does not.
  Py_BEGIN_ALLOW_THREADS tovra_compressor* compressor = n < kReusedBelow ? ThreadsCompressor() : nullptr;
  if (compressor != nullptr)
    status = tovra_compress_using(compressor, in.data(), n, dst, room, &made, level, &options);
  else
    status = tovra_compress_with(in.data(), n, dst, room, &made, level, &options);
  Py_END_ALLOW_THREADS in.Release();
  if (status != TOVRA_OK) {
    Py_DECREF(out);
    return RaiseStatus(status);
  }
  // Cuts the object from the worst-case room to the bytes made. On failure _PyBytes_Resize frees
  // the object, sets `out` to null and raises MemoryError, so no release is needed here.
  if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(made)) != 0) return nullptr;
  return out;
}

// The call's one argument, `data`, as bytes; false with the exception set.
bool TakeData(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              BytesView& in) {
  PyObject* arg[1];
  return SortArguments(function, args, nargs, kwnames, {"data"}, 1, arg) && in.Take(arg[0], function);
}

// Hands back the bare status and sets no exception, because it runs the library without the
// interpreter's lock; Decompress and DecompressedSize call RaiseStatus themselves.
tovra_status DecodedSize(const BytesView& in, size_t* size) {
  tovra_status status = TOVRA_OK;
  Py_BEGIN_ALLOW_THREADS status = tovra_decompressed_size(in.data(), in.size(), size);
  Py_END_ALLOW_THREADS return status;
}

// Goes over the stream twice: once to learn the size, so that the result is allocated at its
// length, and once to decode into it.
PyObject* Decompress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  BytesView in;
  if (!TakeData("decompress", args, nargs, kwnames, in)) return nullptr;
  size_t size = 0;
  tovra_status status = DecodedSize(in, &size);
  if (status != TOVRA_OK) return RaiseStatus(status);
  // For size 0 this is the interpreter's shared empty object, which must not be written to; the
  // library is told there is no room.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (out == nullptr) return nullptr;
  size_t made = 0;
  void* dst = PyBytes_AS_STRING(out);
  Py_BEGIN_ALLOW_THREADS status = tovra_decompress(in.data(), in.size(), dst, size, &made);
  Py_END_ALLOW_THREADS if (status != TOVRA_OK) {
    Py_DECREF(out);
    return RaiseStatus(status);
  }
  // Nothing to cut when the decoder filled the object exactly; otherwise as in Compress, a failed
  // resize has already freed it.
  if (made != size && _PyBytes_Resize(&out, static_cast<Py_ssize_t>(made)) != 0) return nullptr;
  return out;
}

PyObject* DecompressedSize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  BytesView in;
  if (!TakeData("decompressed_size", args, nargs, kwnames, in)) return nullptr;
  size_t size = 0;
  if (const tovra_status status = DecodedSize(in, &size); status != TOVRA_OK) return RaiseStatus(status);
  return PyLong_FromSize_t(size);
}

PyObject* StreamLevels(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  BytesView in;
  if (!TakeData("stream_levels", args, nargs, kwnames, in)) return nullptr;
  unsigned levels = 0;
  tovra_status status = TOVRA_OK;
  Py_BEGIN_ALLOW_THREADS status = tovra_stream_levels(in.data(), in.size(), &levels);
  Py_END_ALLOW_THREADS if (status != TOVRA_OK) return RaiseStatus(status);
  PyObject* found = PyList_New(0);
  // Bit n of `levels` stands for level n: 6 (binary 0110) gives {1, 2}, and 0 an empty set. The
  // loop also stops once `found` has been cleared by a failure.
  for (long level = 0; found != nullptr && level <= 3; ++level) {
    if ((levels & (1u << level)) == 0) continue;
    PyObject* item = PyLong_FromLong(level);
    // The list takes its own reference to the item, so the local one is dropped either way.
    if (item == nullptr || PyList_Append(found, item) != 0) Py_CLEAR(found);
    Py_XDECREF(item);
  }
  if (found == nullptr) return nullptr;
  PyObject* result = PyFrozenSet_New(found);
  Py_DECREF(found);
  return result;
}

// The first line, up to the "--", is read by Python as the signature that help() and inspect show.
// Its defaults are only text and have to be kept equal to those set in Compress.
PyDoc_STRVAR(kCompressDoc,
             "compress($module, /, data, level=2, threads=1)\n--\n\n"
             "The stream for data (any bytes-like object) at level 0 (no search), 1, 2\n"
             "(the program's default) or 3, the program's exact bytes at each, or at\n"
             "tovra.OPTIMAL, the smallest stream there is for the data. threads: how many\n"
             "threads the library may use for an input of 1 MiB or more (0: every CPU\n"
             "the process may run on); the stream is the same at any count.\n"
             "Raises ValueError for another level, TypeError for str or an object\n"
             "without bytes, TovraError (TOVRA_ERROR_TOO_LARGE) past the format's 2 GiB.");
PyDoc_STRVAR(kDecompressDoc,
             "decompress($module, /, data)\n--\n\n"
             "The data that the stream holds. Raises TovraError (its status\n"
             "TOVRA_ERROR_TRUNCATED) for a stream cut short.");
PyDoc_STRVAR(kDecompressedSizeDoc,
             "decompressed_size($module, /, data)\n--\n\n"
             "The size of the data that the stream holds, found by walking its tokens\n"
             "without writing them (the header is not trusted). Fails as decompress does.");
PyDoc_STRVAR(kStreamLevelsDoc,
             "stream_levels($module, /, data)\n--\n\n"
             "The levels among 0..3 that compress the stream's data to exactly these\n"
             "bytes, header included: empty for a stream that another encoder (or\n"
             "tovra.OPTIMAL, where it differs) made. Fails as decompress does.");

// The flags tell the interpreter to pass four arguments, as these functions take, where
// PyCFunction has two; flags and signature must change together. The detour through void (*)()
// keeps the cast free of a function-type warning. The null row ends the table.
PyMethodDef kMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Compress)),
     METH_FASTCALL | METH_KEYWORDS, kCompressDoc},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Decompress)),
     METH_FASTCALL | METH_KEYWORDS, kDecompressDoc},
    {"decompressed_size", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(DecompressedSize)),
     METH_FASTCALL | METH_KEYWORDS, kDecompressedSizeDoc},
    {"stream_levels", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(StreamLevels)),
     METH_FASTCALL | METH_KEYWORDS, kStreamLevelsDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(kModuleDoc,
             "The C extension of the tovra package: libtovra's calls on bytes-like\n"
             "objects and files. Use it through the tovra package.");

PyDoc_STRVAR(kErrorDoc,
             "A stream the library cannot read (cut short, past the format's limit) or\n"
             "data it cannot compress. status is the library's name for the failure,\n"
             "such as 'TOVRA_ERROR_TRUNCATED', and code its number.");

// The size -1 declares that the module keeps its state in globals, as TovraError is, and so has no
// separate state per interpreter.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "tovra._tovra", kModuleDoc, -1, kMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tovra::python

// The name Python looks for.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
PyMODINIT_FUNC PyInit__tovra(void) {
  using namespace tovra::python;
  PyObject* module = PyModule_Create(&kModule);
  if (module == nullptr) return nullptr;
  // Class-level defaults, so that a TovraError raised from Python code, without RaiseStatus, still
  // has both attributes, as None.
  PyObject* fields = Py_BuildValue("{sOsO}", "status", Py_None, "code", Py_None);
  // Made once and kept in the global: running this again reuses the class, so that `except`
  // clauses holding it still match.
  if (fields != nullptr && TovraError == nullptr)
    TovraError = PyErr_NewExceptionWithDoc("tovra.TovraError", kErrorDoc, PyExc_Exception, fields);
  Py_XDECREF(fields);
  // Stops at the first step that fails, with that step's exception set. The AddObjectRef call
  // takes a reference for the module and leaves the global its own, so dropping the module below
  // does not free the class.
  if (TovraError == nullptr || PyModule_AddObjectRef(module, "TovraError", TovraError) != 0 ||
      PyModule_AddIntConstant(module, "OPTIMAL", TOVRA_LEVEL_OPTIMAL) != 0 ||
      PyModule_AddStringConstant(module, "__version__", tovra_version()) != 0 ||
      PyModule_AddFunctions(module, kFileMethods) != 0 || !AddCompressor(module) ||
      !AddDecompressor(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
