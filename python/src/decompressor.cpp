// tovra.Decompressor: a stream fed in pieces, its data handed back as it
// is decoded, over the library's push decoder, in the shape of
// bz2.BZ2Decompressor and lzma.LZMADecompressor.
//
// The format has no end marker: a stream ends where its header (the
// payload's size, as tovra writes it) says. So once 4 + header bytes have
// been taken the stream is finished: the decoder is told so (which checks
// that it does not end inside a token), `eof` becomes true once the data
// is all out, and the bytes after it are `unused_data`. A stream whose
// header does not tell its end (one that holds the data's size, as some
// encoders write, or with ignore_header) ends where the caller says, with
// flush(). Invariant: the decoder is given no byte past the stream's end,
// and holds no more input than the call it is in gives it; what it has not
// taken waits here, by reference where it is a bytes object.
#include <cstring>
#include <limits>
#include <new>

#include "python/src/push_objects.h"

namespace tovra::python {
namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

struct State {
  enum Phase { kStreaming, kInputEnded, kFinishing, kEnded, kFailed };

  tovra_decoder* decoder = nullptr;
  bool endsAtHeader = true;  // the header's size ends the stream
  Phase phase = kStreaming;
  tovra_status failure = TOVRA_OK;
  HeldInput held;
  std::vector<uint8_t> unused;
  uint64_t taken = 0;  // stream bytes the decoder has taken
  uint8_t header[4] = {};
  uint64_t seen = 0;  // stream bytes looked at for the header, up to 4
  uint64_t end = kNoEnd;
  bool needsInput = true;
  size_t lastMade = 0;  // the data the last call returned

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { tovra_decoder_free(decoder); }
};

struct DecompressorObject {
  PyObject_HEAD State* state;
  PyThread_type_lock lock;
};

State& StateOf(PyObject* self) { return *reinterpret_cast<DecompressorObject*>(self)->state; }

// Notes the header's bytes among the next stream bytes, src (whose first
// is the stream's byte s.taken), and once it has all four the stream's end.
void LookAtHeader(State& s, const uint8_t* src, size_t size) {
  for (uint64_t p = std::max(s.seen, s.taken); p < 4 && p - s.taken < size; ++p) {
    s.header[p] = src[p - s.taken];
    s.seen = p + 1;
  }
  if (s.seen == 4 && s.endsAtHeader && s.end == kNoEnd) {
    const uint32_t value = uint32_t{s.header[0]} | uint32_t{s.header[1]} << 8 | uint32_t{s.header[2]} << 16 |
                           uint32_t{s.header[3]} << 24;
    s.end = 4 + uint64_t{value};
  }
}

// A failed status ends the object: it is raised again by later calls.
PyObject* Fail(State& s, tovra_status status) {
  s.phase = State::kFailed;
  s.failure = status;
  s.held.Clear();
  return RaiseStatus(status);
}

// Pushes `src` (the held input, or a call's own) into the decoder until
// its data fills the output, the input is all taken or the stream's end
// is reached; *used is how much was taken. False with the exception set.
bool Push(State& s, const uint8_t* src, size_t size, Output& out, size_t* used) {
  *used = 0;
  for (;;) {
    LookAtHeader(s, src + *used, size - *used);
    const size_t left = static_cast<size_t>(std::min<uint64_t>(size - *used, s.end - s.taken));
    size_t took = 0;
    size_t made = 0;
    tovra_status status = TOVRA_OK;
    if (left >= kLetGoFrom) {
      Py_BEGIN_ALLOW_THREADS status =
          tovra_decoder_push(s.decoder, src + *used, left, &took, out.room(), out.room_size(), &made);
      Py_END_ALLOW_THREADS
    } else {
      status = tovra_decoder_push(s.decoder, src + *used, left, &took, out.room(), out.room_size(), &made);
    }
    out.Made(made);
    *used += took;
    s.taken += took;
    if (status != TOVRA_OK) {
      Fail(s, status);
      return false;
    }
    if (s.taken == s.end) {
      s.phase = State::kFinishing;
      return true;
    }
    if (took == left && out.room_size() > 0) return true;  // all taken, and the data all out
    if (!out.Grow()) return !out.Failed();
  }
}

// Hands out what the decoder still holds once the stream has ended.
bool Finish(State& s, Output& out) {
  for (;;) {
    size_t made = 0;
    const tovra_status status = tovra_decoder_finish(s.decoder, out.room(), out.room_size(), &made);
    out.Made(made);
    if (status != TOVRA_OK) {
      Fail(s, status);
      return false;
    }
    if (out.room_size() > 0) {
      s.phase = State::kEnded;
      return true;
    }
    if (!out.Grow()) return !out.Failed();
  }
}

// The work of a call once its input is in place: the held input pushed
// (or, where the call pushed nothing, nothing, which hands out what the
// decoder holds), then, where the stream has ended, the decoder finished.
bool Work(State& s, Output& out, bool pushed) {
  if (s.phase == State::kStreaming || s.phase == State::kInputEnded) {
    if (!s.held.empty()) {
      size_t used = 0;
      if (!Push(s, s.held.data(), s.held.size(), out, &used)) return false;
      s.held.Consume(used);
      pushed = true;
      if (s.phase != State::kFinishing && !s.held.empty()) return true;  // the output is full
    }
    if (s.phase == State::kStreaming && !pushed) {
      // The decoder may hold data that did not fit in an earlier call.
      size_t used = 0;
      if (!Push(s, nullptr, 0, out, &used)) return false;
    }
    if (s.phase == State::kInputEnded) s.phase = State::kFinishing;
  }
  if (s.phase != State::kFinishing) return true;
  // What came after the stream's end is not the stream's.
  if (!s.held.empty()) {
    try {
      s.unused.insert(s.unused.end(), s.held.data(), s.held.data() + s.held.size());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
    s.held.Clear();
  }
  return Finish(s, out);
}

PyObject* Result(State& s, Output& out) {
  s.needsInput = s.phase == State::kStreaming && s.held.empty() && !out.Full();
  s.lastMade = out.made();
  return out.Result();
}

// Refuses a call once the stream has ended or failed.
bool Usable(State& s) {
  if (s.phase == State::kEnded) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    return false;
  }
  if (s.phase == State::kFailed) {
    RaiseStatus(s.failure);
    return false;
  }
  return true;
}

// The room a call starts with: four times its input, or as much as the
// last call made where the stream expands more, so that a steady stream
// is decoded into one allocation a call.
size_t Guess(const State& s, size_t input) {
  const size_t fromInput = input < (4 << 10) ? 16 << 10 : input < (1 << 20) ? 4 * input : 4 << 20;
  return std::max(fromInput, s.lastMade);
}

PyObject* Decompress(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!SortArguments("decompress", args, nargs, kwnames, {"data", "max_length"}, 1, arg)) return nullptr;
  size_t limit = SIZE_MAX;
  if (arg[1] != nullptr && !MaxLengthFrom(arg[1], &limit)) return nullptr;
  BytesView in;
  if (!in.Take(arg[0], "decompress")) return nullptr;
  ObjectLock lock(reinterpret_cast<DecompressorObject*>(self)->lock);
  State& s = StateOf(self);
  if (!Usable(s)) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(in.data());
  Output out(limit, Guess(s, s.held.size() + in.size()));
  if (!out.Start()) return nullptr;
  bool pushed = false;
  if (s.phase != State::kStreaming) {
    // After flush(), or past the stream's end: not the stream's bytes.
    try {
      s.unused.insert(s.unused.end(), bytes, bytes + in.size());
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
  } else if (!s.held.empty()) {
    if (!s.held.Append(bytes, in.size())) return nullptr;
  } else if (in.size() > 0) {
    // The common case, read in place: only what is left is kept.
    size_t used = 0;
    if (!Push(s, bytes, in.size(), out, &used)) return nullptr;
    if (!s.held.Keep(arg[0], in, used)) return nullptr;
    pushed = true;
  }
  if (!Work(s, out, pushed)) return nullptr;
  return Result(s, out);
}

PyObject* Flush(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!SortArguments("flush", args, nargs, kwnames, {"max_length"}, 0, arg)) return nullptr;
  size_t limit = SIZE_MAX;
  if (arg[0] != nullptr && !MaxLengthFrom(arg[0], &limit)) return nullptr;
  ObjectLock lock(reinterpret_cast<DecompressorObject*>(self)->lock);
  State& s = StateOf(self);
  if (s.phase == State::kEnded) return PyBytes_FromStringAndSize(nullptr, 0);
  if (!Usable(s)) return nullptr;
  if (s.phase == State::kStreaming) s.phase = State::kInputEnded;
  Output out(limit, Guess(s, s.held.size()));
  if (!out.Start() || !Work(s, out, false)) return nullptr;
  return Result(s, out);
}

PyObject* Make(PyTypeObject* type, bool ignoreHeader, bool toTheEnd) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* object = reinterpret_cast<DecompressorObject*>(self);
  object->lock = PyThread_allocate_lock();
  object->state = new (std::nothrow) State;
  if (object->lock == nullptr || object->state == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  tovra_options options;
  tovra_options_init(&options);
  options.ignore_header = ignoreHeader ? 1 : 0;
  State& s = *object->state;
  s.endsAtHeader = !ignoreHeader && !toTheEnd;
  if (const tovra_status status = tovra_decoder_new(&options, &s.decoder); status != TOVRA_OK) {
    Py_DECREF(self);
    return RaiseStatus(status);
  }
  return self;
}

PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"ignore_header", nullptr};
  PyObject* ignoreArg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:Decompressor", const_cast<char**>(names), &ignoreArg))
    return nullptr;
  bool ignoreHeader = false;
  if (ignoreArg != nullptr && !FlagFrom(ignoreArg, &ignoreHeader)) return nullptr;
  return Make(type, ignoreHeader, false);
}

void Dealloc(PyObject* self) {
  auto* object = reinterpret_cast<DecompressorObject*>(self);
  delete object->state;
  if (object->lock != nullptr) PyThread_free_lock(object->lock);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* Eof(PyObject* self, void*) {
  ObjectLock lock(reinterpret_cast<DecompressorObject*>(self)->lock);
  return PyBool_FromLong(StateOf(self).phase == State::kEnded);
}

PyObject* UnusedData(PyObject* self, void*) {
  ObjectLock lock(reinterpret_cast<DecompressorObject*>(self)->lock);
  const State& s = StateOf(self);
  if (s.phase != State::kEnded) return PyBytes_FromStringAndSize(nullptr, 0);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(s.unused.data()),
                                   static_cast<Py_ssize_t>(s.unused.size()));
}

PyObject* NeedsInput(PyObject* self, void*) {
  ObjectLock lock(reinterpret_cast<DecompressorObject*>(self)->lock);
  return PyBool_FromLong(StateOf(self).needsInput && StateOf(self).phase == State::kStreaming);
}

PyDoc_STRVAR(kDoc,
             "Decompressor(ignore_header=False)\n--\n\n"
             "A stream decoded from pieces, as bz2.BZ2Decompressor does it: decompress(data)\n"
             "returns the data decoded so far. The format has no end marker; a stream\n"
             "ends where its header says (4 bytes, then a payload of the header's size):\n"
             "eof is then true, and the bytes after it are unused_data. Where the header\n"
             "does not tell the end (a header of the data's size, as some encoders write;\n"
             "or ignore_header, which reads the stream as the format's own decoder does,\n"
             "the header unseen), flush() ends the stream. A stream cut short (inside a\n"
             "token, or shorter than its header says) raises TovraError, as\n"
             "tovra.decompress does, at its end.");
PyDoc_STRVAR(kDecompressDoc,
             "decompress($self, /, data, max_length=-1)\n--\n\n"
             "Decodes data (any bytes-like object), after the input not yet taken, and\n"
             "returns the data decoded, at most max_length bytes (-1: all there is). With\n"
             "a limit, input that was not decoded is kept for the next call (needs_input\n"
             "is then false: call again, with b\"\" or more). EOFError once eof is true.");
PyDoc_STRVAR(kFlushDoc,
             "flush($self, /, max_length=-1)\n--\n\n"
             "Ends the input: decodes what is left of it, checks that the stream is whole\n"
             "(TovraError, status TOVRA_ERROR_TRUNCATED, where it was cut short) and\n"
             "returns the rest of the data, at most max_length bytes at a time (call\n"
             "again until eof). Later bytes are unused_data. After eof it returns b\"\".");
PyDoc_STRVAR(kEofDoc, "True once the stream has ended and its data has all been returned.");
PyDoc_STRVAR(kUnusedDataDoc, "The bytes given after the stream's end (b\"\" until eof).");
PyDoc_STRVAR(kNeedsInputDoc,
             "False while decompress() can return more data without more input (a call\n"
             "cut short by max_length), True when it needs more.");

PyMethodDef kMethods[] = {
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Decompress)),
     METH_FASTCALL | METH_KEYWORDS, kDecompressDoc},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Flush)),
     METH_FASTCALL | METH_KEYWORDS, kFlushDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"eof", Eof, nullptr, kEofDoc, nullptr},
    {"unused_data", UnusedData, nullptr, kUnusedDataDoc, nullptr},
    {"needs_input", NeedsInput, nullptr, kNeedsInputDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(New)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};
PyType_Spec kSpec = {"tovra.Decompressor", sizeof(DecompressorObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

PyTypeObject* DecompressorType = nullptr;

// _decompressor_to_the_end(ignore_header): a Decompressor whose stream ends
// with its input alone (flush()), as tovra.decompress reads a buffer: for
// tovra.open, which reads a file as tovra.decompress reads its bytes.
PyObject* ToTheEnd(PyObject*, PyObject* arg) {
  bool ignoreHeader = false;
  if (!FlagFrom(arg, &ignoreHeader)) return nullptr;
  return Make(DecompressorType, ignoreHeader, true);
}

PyMethodDef kFunctions[] = {
    {"_decompressor_to_the_end", ToTheEnd, METH_O,
     "A Decompressor whose stream ends with its input, at flush(), as tovra.decompress reads bytes."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool MaxLengthFrom(PyObject* value, size_t* limit) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) return false;
  const Py_ssize_t n = PyLong_AsSsize_t(index);
  Py_DECREF(index);
  if (n == -1 && PyErr_Occurred()) return false;
  *limit = n < 0 ? SIZE_MAX : static_cast<size_t>(n);
  return true;
}

bool AddDecompressor(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &kSpec, nullptr);
  if (type == nullptr) return false;
  DecompressorType = reinterpret_cast<PyTypeObject*>(type);
  const int added = PyModule_AddObjectRef(module, "Decompressor", type);
  Py_DECREF(type);  // the module holds it
  return added == 0 && PyModule_AddFunctions(module, kFunctions) == 0;
}

}  // namespace tovra::python
