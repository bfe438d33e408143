// tovra.Compressor: a stream made from pieces, over the library's push
// encoder, in the shape of bz2.BZ2Compressor and lzma.LZMACompressor.
//
// The header, the payload's size, comes first and is known only at the
// end. In order (the default) the encoder holds the stream until flush(),
// so that what compress() and flush() return, joined, is the stream;
// otherwise the stream comes out as it is made, behind a placeholder for
// the header, and `header` gives the real one after flush(). Invariant:
// every call gives the encoder all its input, and returns all the encoder
// hands out for it.
#include <unistd.h>

#include <new>

#include "python/src/push_objects.h"

namespace tovra::python {
namespace {

struct State {
  enum Phase { kOpen, kFlushed, kFailed };

  tovra_encoder* encoder = nullptr;
  bool threaded = false;  // the encoder has a thread of its own
  bool inOrder = true;
  pid_t pid = ::getpid();
  Phase phase = kOpen;
  tovra_status failure = TOVRA_OK;
  size_t handed = 0;  // stream bytes returned so far
  unsigned char header[4] = {};

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { tovra_encoder_free(encoder); }
};

struct CompressorObject {
  PyObject_HEAD State* state;
  PyThread_type_lock lock;
};

State& StateOf(PyObject* self) { return *reinterpret_cast<CompressorObject*>(self)->state; }

PyObject* Fail(State& s, tovra_status status) {
  s.phase = State::kFailed;
  s.failure = status;
  return RaiseStatus(status);
}

// Refuses a call after flush(), a failure, or a fork away from the
// encoder's thread.
bool Usable(State& s) {
  if (s.threaded && s.pid != ::getpid()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "a Compressor with threads cannot be used in a process forked from the one that made it");
    return false;
  }
  if (s.phase == State::kFlushed) {
    PyErr_SetString(PyExc_ValueError, "flush() has ended this Compressor's stream");
    return false;
  }
  if (s.phase == State::kFailed) {
    RaiseStatus(s.failure);
    return false;
  }
  return true;
}

PyObject* Compress(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!SortArguments("compress", args, nargs, kwnames, {"data"}, 1, arg)) return nullptr;
  BytesView in;
  if (!in.Take(arg[0], "compress")) return nullptr;
  ObjectLock lock(reinterpret_cast<CompressorObject*>(self)->lock);
  State& s = StateOf(self);
  if (!Usable(s)) return nullptr;
  const auto* src = static_cast<const uint8_t*>(in.data());
  const size_t size = in.size();
  // Output comes a stretch at a time (in order, at flush() only); the
  // placeholder for the header comes with the first call.
  Output out(SIZE_MAX, !s.inOrder && s.handed == 0 ? 4 : 0);
  if (!out.Start()) return nullptr;
  size_t used = 0;
  for (;;) {
    size_t took = 0;
    size_t made = 0;
    tovra_status status = TOVRA_OK;
    if (size - used >= kLetGoFrom) {
      Py_BEGIN_ALLOW_THREADS status =
          tovra_encoder_push(s.encoder, src + used, size - used, &took, out.room(), out.room_size(), &made);
      Py_END_ALLOW_THREADS
    } else {
      status =
          tovra_encoder_push(s.encoder, src + used, size - used, &took, out.room(), out.room_size(), &made);
    }
    out.Made(made);
    used += took;
    if (status != TOVRA_OK) return Fail(s, status);
    if (used == size && out.room_size() > 0) break;
    if (took == 0 && made == 0 && out.room_size() > 0) {
      PyErr_SetString(PyExc_SystemError, "the encoder took none of the input");
      return nullptr;
    }
    // The input is not all taken, or a full room may hide more to hand out.
    if (out.room_size() == 0 && !out.Grow()) return nullptr;
  }
  PyObject* result = out.Result();
  if (result != nullptr) s.handed += static_cast<size_t>(PyBytes_GET_SIZE(result));
  return result;
}

PyObject* Flush(PyObject* self, PyObject*) {
  ObjectLock lock(reinterpret_cast<CompressorObject*>(self)->lock);
  State& s = StateOf(self);
  if (!Usable(s)) return nullptr;
  Output out(SIZE_MAX, 64 << 10);
  if (!out.Start()) return nullptr;
  for (;;) {
    size_t piece = 0;
    size_t streamSize = 0;
    tovra_status status = TOVRA_OK;
    Py_BEGIN_ALLOW_THREADS status =
        tovra_encoder_finish(s.encoder, out.room(), out.room_size(), &piece, s.header, &streamSize);
    Py_END_ALLOW_THREADS out.Made(piece);
    if (status != TOVRA_OK) return Fail(s, status);
    if (out.room_size() > 0) break;
    // The stream's size tells what is still to come, in order the whole stream.
    if (!out.GrowTo(streamSize > s.handed ? streamSize - s.handed : 0)) return nullptr;
  }
  s.phase = State::kFlushed;
  PyObject* result = out.Result();
  if (result != nullptr) s.handed += static_cast<size_t>(PyBytes_GET_SIZE(result));
  return result;
}

PyObject* Header(PyObject* self, void*) {
  ObjectLock lock(reinterpret_cast<CompressorObject*>(self)->lock);
  const State& s = StateOf(self);
  if (s.phase != State::kFlushed) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(s.header), 4);
}

PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"level", "threads", "in_order", nullptr};
  PyObject* levelArg = nullptr;
  PyObject* threadsArg = nullptr;
  PyObject* inOrderArg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$O:Compressor", const_cast<char**>(names), &levelArg,
                                   &threadsArg, &inOrderArg))
    return nullptr;
  int level = 2;
  int threads = 1;
  bool inOrder = true;
  if (levelArg != nullptr && !LevelFrom(levelArg, &level)) return nullptr;
  if (threadsArg != nullptr && !ThreadsFrom(threadsArg, &threads)) return nullptr;
  if (inOrderArg != nullptr && !FlagFrom(inOrderArg, &inOrder)) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* object = reinterpret_cast<CompressorObject*>(self);
  object->lock = PyThread_allocate_lock();
  object->state = new (std::nothrow) State;
  if (object->lock == nullptr || object->state == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  options.in_order = inOrder ? 1 : 0;
  State& s = *object->state;
  s.threaded = threads != 1;
  s.inOrder = inOrder;
  tovra_status status = TOVRA_OK;
  Py_BEGIN_ALLOW_THREADS status = tovra_encoder_new(level, &options, &s.encoder);
  Py_END_ALLOW_THREADS if (status != TOVRA_OK) {
    Py_DECREF(self);
    return RaiseStatus(status);
  }
  return self;
}

void Dealloc(PyObject* self) {
  auto* object = reinterpret_cast<CompressorObject*>(self);
  State* state = object->state;
  if (state != nullptr && state->threaded && state->pid != ::getpid()) {
    // The encoder's thread is not in this process: nothing of it may be
    // touched, so it is left as it is.
    state->encoder = nullptr;
  }
  if (state != nullptr) {
    Py_BEGIN_ALLOW_THREADS delete state;  // an encoder's thread is ended first
    Py_END_ALLOW_THREADS
  }
  if (object->lock != nullptr) PyThread_free_lock(object->lock);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyDoc_STRVAR(kDoc,
             "Compressor(level=2, threads=1, *, in_order=True)\n--\n\n"
             "A stream made from pieces, as bz2.BZ2Compressor does it: compress(data)\n"
             "takes the next piece and returns the stream made so far, flush() returns the\n"
             "rest; joined, they are the stream tovra.compress makes of the whole data. The\n"
             "header, which comes first, holds the payload's size, so in order the stream\n"
             "comes out at flush(), held by the library until then. With in_order=False\n"
             "it comes out as it is made, its first 4 bytes FF FF FF FF in the header's\n"
             "place, and after flush() `header` holds the 4 bytes to write there. level\n"
             "and threads are those of tovra.compress.");
PyDoc_STRVAR(kCompressDoc,
             "compress($self, /, data)\n--\n\n"
             "Takes data (any bytes-like object) and returns the stream's bytes made so\n"
             "far (often b\"\": they come a stretch at a time, or at flush()).");
PyDoc_STRVAR(kFlushDoc,
             "flush($self, /)\n--\n\n"
             "Ends the data and returns the rest of the stream. Calls after it raise\n"
             "ValueError.");
PyDoc_STRVAR(kHeaderDoc,
             "The stream's 4-byte header once flush() has returned, else None: with\n"
             "in_order=False, the bytes to write over the first 4 handed out.");

PyMethodDef kMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Compress)),
     METH_FASTCALL | METH_KEYWORDS, kCompressDoc},
    {"flush", Flush, METH_NOARGS, kFlushDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"header", Header, nullptr, kHeaderDoc, nullptr},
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
PyType_Spec kSpec = {"tovra.Compressor", sizeof(CompressorObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

bool AddCompressor(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &kSpec, nullptr);
  if (type == nullptr) return false;
  const int added = PyModule_AddObjectRef(module, "Compressor", type);
  Py_DECREF(type);
  return added == 0;
}

}  // namespace tovra::python
