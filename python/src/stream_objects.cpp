// tovra._tovra.Compressor and Decompressor: the library's streaming calls,
// which read and write through callbacks until a stream is done, as
// objects that are fed a piece at a time and hand what they make to a sink.
// Each object runs its call on a thread of its own, and that thread and the
// caller take turns: only one of them runs at any time; the call reads the
// piece the caller lends it for the turn, and what it writes comes back to
// the caller, a megabyte or so at a time, for the sink. Memory is the
// library's buffers and a piece each way, whatever the stream's size.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "python/src/module.h"

namespace tovra::python {
namespace {

// A call run on a thread of its own, taking turns with the caller.
class Turns {
 public:
  explicit Turns(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          // Signals go to the interpreter's own threads, which handle them.
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
          toCall_.acquire();
          if (!cancelled_) body();
          finished_ = true;
          toCaller_.release();
        }) {}
  ~Turns() {
    Cancel();
    thread_.join();
  }
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // The caller's side: lets the call run until it hands the turn back or ends.
  void Resume() {
    toCall_.release();
    toCaller_.acquire();
  }
  // The call's side: hands the turn back and waits for it. False once the
  // caller has given up.
  bool Yield() {
    toCaller_.release();
    toCall_.acquire();
    return !cancelled_;
  }
  bool Finished() const noexcept { return finished_; }
  // The call's callbacks fail from here on, which ends it.
  void Cancel() {
    if (finished_) return;
    cancelled_ = true;
    Resume();
  }

 private:
  std::binary_semaphore toCall_{0};
  std::binary_semaphore toCaller_{0};
  bool cancelled_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

// What the call's output comes back in: smaller writes are gathered up to
// this, larger ones are handed over in pieces of it.
constexpr size_t kPiece = 1 << 20;

// One streaming call and what passes between it and the caller.
class Job {
 public:
  using Call = std::function<tovra_status(tovra_read_fn, tovra_write_fn, Job&)>;

  explicit Job(Call call) : call_(std::move(call)) {
    gathered_.reserve(kPiece);
    turns_ = std::make_unique<Turns>([this] { status_ = call_(Read, Write, *this); });
  }

  // The caller's side. Lends the bytes to the call (Resume then runs it
  // until it has read them all), or ends the source (the call then runs
  // to its end).
  void Lend(const void* data, size_t size) {
    input_ = static_cast<const uint8_t*>(data);
    left_ = size;
  }
  void End() { ended_ = true; }
  // True while the call wants the turn: its input is not all read, or it
  // has not ended when the source has.
  bool Busy() const noexcept { return !turns_->Finished() && (left_ > 0 || ended_); }
  // Runs the call for a turn; then what it offers, if anything, is Offered().
  void Resume() {
    offered_ = {};
    turns_->Resume();
    if (turns_->Finished()) left_ = 0;
  }
  // Output for the sink: what the call handed over in this turn, or what
  // it gathered once it has ended; empty for none.
  std::pair<const uint8_t*, size_t> Offered() {
    if (offered_.second == 0 && turns_->Finished() && status_ == TOVRA_OK && !gathered_.empty()) {
      offered_ = {gathered_.data(), gathered_.size()};
      gatheredOffered_ = true;
    }
    return offered_;
  }
  // The caller has given the offered bytes to the sink.
  void Taken() {
    if (gatheredOffered_) gathered_.clear();
    gatheredOffered_ = false;
    offered_ = {};
  }

  bool Finished() const noexcept { return turns_->Finished(); }
  // TOVRA_OK until the call has failed.
  tovra_status Status() const noexcept { return turns_->Finished() ? status_ : TOVRA_OK; }
  unsigned char header[4] = {};

 private:
  static ptrdiff_t Read(void* context, void* buffer, size_t size) {
    auto& job = *static_cast<Job*>(context);
    while (job.left_ == 0) {
      if (job.ended_) return 0;
      if (!job.turns_->Yield()) return -1;
    }
    const size_t n = std::min(size, job.left_);
    std::memcpy(buffer, job.input_, n);
    job.input_ += n;
    job.left_ -= n;
    return static_cast<ptrdiff_t>(n);
  }
  // Offers bytes to the caller for the length of a turn.
  bool Offer(const uint8_t* bytes, size_t size, bool gathered) {
    offered_ = {bytes, size};
    gatheredOffered_ = gathered;
    return turns_->Yield();
  }
  static int Write(void* context, const void* data, size_t size) {
    auto& job = *static_cast<Job*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (job.gathered_.size() + size < kPiece) {
      job.gathered_.insert(job.gathered_.end(), bytes, bytes + size);  // within its room
      return 0;
    }
    if (!job.gathered_.empty() && !job.Offer(job.gathered_.data(), job.gathered_.size(), true)) return -1;
    for (size_t at = 0; at < size; at += kPiece) {
      if (!job.Offer(bytes + at, std::min(kPiece, size - at), false)) return -1;
    }
    return 0;
  }

  Call call_;
  tovra_status status_ = TOVRA_OK;
  const uint8_t* input_ = nullptr;
  size_t left_ = 0;
  bool ended_ = false;
  std::vector<uint8_t> gathered_;
  std::pair<const uint8_t*, size_t> offered_{};
  bool gatheredOffered_ = false;
  std::unique_ptr<Turns> turns_;  // last: ended before the rest goes
};

// Writes smaller than this are gathered before they are lent, so that a
// turn is taken per piece of this size rather than per write.
constexpr size_t kGathered = 256 << 10;

struct State {
  std::unique_ptr<Job> job;
  std::vector<uint8_t> gathered;  // the caller's small writes
  bool done = false;              // flushed, or failed
  pid_t pid = ::getpid();
  std::mutex lock;
  std::atomic<std::thread::id> owner{};  // the thread in a method call, if any
};

struct StreamObject {
  PyObject_HEAD State* state;
  PyObject* sink;
};

// The object's state for a method call, held against other threads' calls;
// null with an exception set where it cannot be used.
class Use {
 public:
  Use(PyObject* self, const char* type) {
    State* state = reinterpret_cast<StreamObject*>(self)->state;
    if (state == nullptr) {
      PyErr_Format(PyExc_ValueError, "this %s was not made", type);
      return;
    }
    if (state->pid != ::getpid()) {
      PyErr_Format(PyExc_RuntimeError, "a %s cannot be used in a process forked from the one that made it",
                   type);
      return;
    }
    if (state->owner.load() == std::this_thread::get_id()) {
      PyErr_Format(PyExc_RuntimeError, "a %s may not be used by its own sink", type);
      return;
    }
    lock_ = std::unique_lock(state->lock, std::try_to_lock);
    if (!lock_) {
      Py_BEGIN_ALLOW_THREADS lock_.lock();
      Py_END_ALLOW_THREADS
    }
    held_ = state;
    state->owner.store(std::this_thread::get_id());
    if (state->done) {
      PyErr_Format(PyExc_ValueError, "this %s has been flushed, or has failed", type);
      return;
    }
    state_ = state;
  }
  ~Use() {
    if (held_ != nullptr) held_->owner.store(std::thread::id());
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  State& operator*() const noexcept { return *state_; }
  State* operator->() const noexcept { return state_; }
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  State* state_ = nullptr;
  State* held_ = nullptr;
  std::unique_lock<std::mutex> lock_;
};

// Runs the call while it has the turn, handing what it offers to the sink;
// false, with the exception set, where the call or the sink failed (the
// call is then ended, and the object done).
bool Drive(PyObject* self, State& state) {
  Job& job = *state.job;
  for (;;) {
    if (job.Busy()) {
      Py_BEGIN_ALLOW_THREADS job.Resume();
      Py_END_ALLOW_THREADS
    }
    const auto [bytes, size] = job.Offered();
    if (size == 0) break;
    PyObject* piece =
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes), static_cast<Py_ssize_t>(size));
    PyObject* sink = reinterpret_cast<StreamObject*>(self)->sink;
    PyObject* result = piece != nullptr ? PyObject_CallOneArg(sink, piece) : nullptr;
    Py_XDECREF(piece);
    if (result == nullptr) {
      state.done = true;
      return false;  // the call ends with the object
    }
    Py_DECREF(result);
    job.Taken();
  }
  if (const tovra_status status = job.Status(); status != TOVRA_OK) {
    state.done = true;
    RaiseStatus(status);
    return false;
  }
  return true;
}

int Traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<StreamObject*>(self)->sink);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int Clear(PyObject* self) {
  Py_CLEAR(reinterpret_cast<StreamObject*>(self)->sink);
  return 0;
}

void Dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  Clear(self);
  State* state = reinterpret_cast<StreamObject*>(self)->state;
  if (state != nullptr && state->pid != ::getpid()) {
    // The call's thread is not in this process: nothing of it may be touched.
    (void)state->job.release();
    state = nullptr;
  }
  Py_BEGIN_ALLOW_THREADS delete state;  // an unfinished call is ended first
  Py_END_ALLOW_THREADS PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Makes the object, its sink and a job for the call; null with the exception.
PyObject* Make(PyTypeObject* type, PyObject* sink, Job::Call call) {
  if (!PyCallable_Check(sink)) {
    PyErr_Format(PyExc_TypeError, "sink must be callable, not %.100s", Py_TYPE(sink)->tp_name);
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  Py_INCREF(sink);
  reinterpret_cast<StreamObject*>(self)->sink = sink;
  try {
    auto state = std::make_unique<State>();
    state->job = std::make_unique<Job>(std::move(call));
    reinterpret_cast<StreamObject*>(self)->state = state.release();
  } catch (const std::bad_alloc&) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    Py_DECREF(self);
    PyErr_Format(PyExc_RuntimeError, "the stream's thread could not be started: %s", e.what());
    return nullptr;
  }
  return self;
}

// ---- Compressor -----------------------------------------------------------

PyObject* CompressorNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"sink", "level", "threads", "in_order", nullptr};
  PyObject* sink = nullptr;
  PyObject* levelArg = nullptr;
  PyObject* threadsArg = nullptr;
  PyObject* inOrderArg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOO:Compressor", const_cast<char**>(names), &sink,
                                   &levelArg, &threadsArg, &inOrderArg))
    return nullptr;
  int level = 2;
  int threads = 1;
  bool inOrder = false;
  if (levelArg != nullptr && !LevelFrom(levelArg, &level)) return nullptr;
  if (threadsArg != nullptr && !ThreadsFrom(threadsArg, &threads)) return nullptr;
  if (inOrderArg != nullptr && !FlagFrom(inOrderArg, &inOrder)) return nullptr;
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  options.in_order = inOrder ? 1 : 0;
  return Make(type, sink, [level, options](tovra_read_fn read, tovra_write_fn write, Job& job) {
    size_t size = 0;
    return tovra_compress_stream(read, &job, TOVRA_SIZE_UNKNOWN, write, &job, level, &options, job.header,
                                 &size);
  });
}

// Lends what the caller's writes gathered to the call.
bool LendGathered(PyObject* self, State& state) {
  if (state.gathered.empty()) return true;
  state.job->Lend(state.gathered.data(), state.gathered.size());
  const bool driven = Drive(self, state);
  state.gathered.clear();
  return driven;
}

PyObject* CompressorCompress(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!SortArguments("compress", args, nargs, kwnames, {"data"}, 1, arg)) return nullptr;
  Use state(self, "Compressor");
  if (!state) return nullptr;
  BytesView in;
  if (!in.Take(arg[0], "compress")) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(in.data());
  try {
    if (state->gathered.size() + in.size() <= kGathered) {
      state->gathered.reserve(kGathered);
      state->gathered.insert(state->gathered.end(), bytes, bytes + in.size());
      Py_RETURN_NONE;
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  if (!LendGathered(self, *state)) return nullptr;
  if (in.size() < kGathered) {
    state->gathered.insert(state->gathered.end(), bytes, bytes + in.size());  // within its room
    Py_RETURN_NONE;
  }
  state->job->Lend(bytes, in.size());
  if (!Drive(self, *state)) return nullptr;
  Py_RETURN_NONE;
}

// Ends the stream: what the caller's writes gathered goes first, then the
// call runs to its end.
PyObject* Flush(PyObject* self, PyObject*) {
  Use state(self, std::strrchr(Py_TYPE(self)->tp_name, '.') + 1);
  if (!state) return nullptr;
  if (!LendGathered(self, *state)) return nullptr;
  state->job->End();
  const bool driven = Drive(self, *state);
  state->done = true;
  if (!driven) return nullptr;
  Py_RETURN_NONE;
}

PyObject* CompressorHeader(PyObject* self, void*) {
  State* state = reinterpret_cast<StreamObject*>(self)->state;
  if (state == nullptr || !state->job->Finished() || state->job->Status() != TOVRA_OK) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(state->job->header), 4);
}

PyDoc_STRVAR(kCompressorDoc,
             "Compressor(sink, level=2, threads=1, in_order=False)\n--\n\n"
             "One stream made from pieces: compress(data) feeds data, flush() ends it, and\n"
             "the payload goes to sink(bytes) as it is made; header then holds the 4 bytes\n"
             "that go before it. With in_order, sink is given the whole stream, header\n"
             "first, at flush (the library holds it meanwhile). Used by tovra.open.");
PyDoc_STRVAR(kCompressorCompressDoc, "compress($self, /, data)\n--\n\nFeeds data to the stream.");
PyDoc_STRVAR(kCompressorFlushDoc,
             "flush($self, /)\n--\n\nEnds the data; the rest of the stream goes to the sink.");
PyDoc_STRVAR(kCompressorHeaderDoc, "The stream's 4-byte header once flush has returned, else None.");

PyMethodDef kCompressorMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CompressorCompress)),
     METH_FASTCALL | METH_KEYWORDS, kCompressorCompressDoc},
    {"flush", Flush, METH_NOARGS, kCompressorFlushDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kCompressorGetSet[] = {
    {"header", CompressorHeader, nullptr, kCompressorHeaderDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- the types ------------------------------------------------------------

PyType_Slot kCompressorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(CompressorNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Clear)},
    {Py_tp_methods, kCompressorMethods},
    {Py_tp_getset, kCompressorGetSet},
    {Py_tp_doc, const_cast<char*>(kCompressorDoc)},
    {0, nullptr},
};
PyType_Spec kCompressorSpec = {"tovra._tovra.Compressor", sizeof(StreamObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kCompressorSlots};

bool AddType(PyObject* module, PyType_Spec* typeSpec, const char* name) {
  PyObject* type = PyType_FromModuleAndSpec(module, typeSpec, nullptr);
  if (type == nullptr) return false;
  const int added = PyModule_AddObjectRef(module, name, type);
  Py_DECREF(type);
  return added == 0;
}

}  // namespace

bool AddStreamTypes(PyObject* module) { return AddType(module, &kCompressorSpec, "_SinkCompressor"); }

}  // namespace tovra::python
