// compress_file and decompress_file: the program's own file layer around
// the library's streaming calls. The input is read as it goes; the result
// goes to a temporary file beside the output, which is exchanged with it
// once whole, so an existing output is either wholly replaced or left as
// it was, and compressing a file onto itself checks that it did not change
// meanwhile.
#include "platform/files.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "python/src/module.h"

namespace tovra::python {
namespace {

// How a transfer ended, found with the interpreter's lock let go and
// raised once it is held again.
struct Outcome {
  enum Kind { kDone, kStatus, kOpen, kCreate, kRead, kWrite, kNotRemoved, kNotPutBack, kMemory } kind = kDone;
  tovra_status status = TOVRA_OK;
  int error = 0;       // errno, where the system said why
  std::string left{};  // where the user's bytes were left, for kNotRemoved and kNotPutBack
};

struct Transfer {
  ReadOnlyFile& file;
  FileSaver& saver;
  int64_t left;  // bytes of the input not yet read
  std::exception_ptr failure;
};

ptrdiff_t FromFile(void* context, void* buffer, size_t size) {
  auto& t = *static_cast<Transfer*>(context);
  const int64_t n = std::min(static_cast<int64_t>(std::min<size_t>(size, INT64_MAX)), t.left);
  try {
    t.file.ReadExactly(buffer, n);
  } catch (...) {
    t.failure = std::current_exception();
    return -1;
  }
  t.left -= n;
  return static_cast<ptrdiff_t>(n);
}

// A failure to write is held by the save and raised when it is committed.
int ToSaver(void* context, const void* data, size_t size) {
  static_cast<Transfer*>(context)->saver.Write(data, static_cast<int64_t>(size));
  return 0;
}

// The payload goes to the save behind room for the header, which is
// written at the end; an output that cannot go back (a device, a pipe)
// is given the stream in order.
tovra_status CompressTo(Transfer& t, int level, int threads) {
  tovra_options options;
  tovra_options_init(&options);
  options.threads = threads;
  const bool seekable = t.saver.Seekable();
  options.in_order = seekable ? 0 : 1;
  unsigned char header[4] = {};
  // A save cut short never leaves a stream that decodes.
  if (seekable) t.saver.Write(TOVRA_HEADER_PENDING, sizeof header);
  size_t size = 0;
  const tovra_status status = tovra_compress_stream(FromFile, &t, static_cast<size_t>(t.left), ToSaver, &t,
                                                    level, &options, header, &size);
  if (status == TOVRA_OK && seekable) t.saver.WriteAt(0, header, sizeof header);
  return status;
}

tovra_status DecompressTo(Transfer& t) {
  size_t size = 0;
  return tovra_decompress_stream(FromFile, &t, static_cast<size_t>(t.left), ToSaver, &t, nullptr, &size);
}

int ReasonOr(int error, int otherwise) { return error != 0 ? error : otherwise; }

Outcome Run(const std::string& src, const std::string& dst, bool compress, int level, int threads) noexcept {
  errno = 0;
  try {
    FileName input(src);
    input.exact = true;
    FileName output(dst);
    output.exact = true;
    std::unique_ptr<FileSaver> saver;
    {
      ReadOnlyFile file(input);
      saver = std::make_unique<FileSaver>(output, file.Identity());
      Transfer t{file, *saver, file.Size(), nullptr};
      const tovra_status status = compress ? CompressTo(t, level, threads) : DecompressTo(t);
      if (t.failure) std::rethrow_exception(t.failure);
      if (status != TOVRA_OK) return {Outcome::kStatus, status, 0};
    }
    // As the program does: the input is closed before the save is made.
    saver->Commit();
    return {};
  } catch (const EFOpenError& e) {
    struct stat st {};
    const bool folder = ::stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return {Outcome::kOpen, TOVRA_OK, folder ? EISDIR : ReasonOr(e.SystemError(), EIO)};
  } catch (const EFCreateError& e) {
    return {Outcome::kCreate, TOVRA_OK, ReasonOr(e.SystemError(), EIO)};
  } catch (const EReadError&) {
    return {Outcome::kRead, TOVRA_OK, EIO};
  } catch (const EWriteError& e) {
    return {Outcome::kWrite, TOVRA_OK, ReasonOr(e.SystemError(), EIO)};
  } catch (const EFRemoveError& e) {
    return {Outcome::kNotRemoved, TOVRA_OK, ReasonOr(e.SystemError(), EIO), e.LeftIn()};
  } catch (const EFRenameError& e) {
    return {Outcome::kNotPutBack, TOVRA_OK, ReasonOr(e.SystemError(), EIO), e.LeftIn()};
  } catch (...) {
    return {Outcome::kMemory, TOVRA_OK, 0};
  }
}

PyObject* RaiseOSError(int error, PyObject* filename) {
  errno = error;
  return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
}

// OSError(errno, message, left): the file the user's bytes were left in
// is its filename.
PyObject* RaiseLeft(int error, PyObject* message, const std::string& left) {
  PyObject* leftName = PyUnicode_DecodeFSDefaultAndSize(left.data(), static_cast<Py_ssize_t>(left.size()));
  PyObject* exception = message == nullptr || leftName == nullptr
                            ? nullptr
                            : PyObject_CallFunction(PyExc_OSError, "iOO", error, message, leftName);
  if (exception != nullptr) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
  Py_XDECREF(exception);
  Py_XDECREF(message);
  Py_XDECREF(leftName);
  return nullptr;
}

PyObject* Raise(const Outcome& outcome, PyObject* src, PyObject* dst) {
  switch (outcome.kind) {
    case Outcome::kDone:
      Py_RETURN_NONE;
    case Outcome::kStatus:
      return RaiseStatus(outcome.status);
    case Outcome::kOpen:
      return RaiseOSError(outcome.error, src);
    case Outcome::kCreate:
    case Outcome::kWrite:
      return RaiseOSError(outcome.error, dst);
    case Outcome::kRead:
      PyErr_Format(PyExc_OSError, "%R could not be read, or changed while it was read", src);
      return nullptr;
    case Outcome::kNotRemoved:
      return RaiseLeft(
          outcome.error,
          PyUnicode_FromFormat("%s: the old content of %R could not be removed (the result is in place)",
                               std::strerror(outcome.error), dst),
          outcome.left);
    case Outcome::kNotPutBack:
      return RaiseLeft(
          outcome.error,
          PyUnicode_FromFormat("%s: %R changed while it was compressed and could not be put back",
                               std::strerror(outcome.error), dst),
          outcome.left);
    case Outcome::kMemory:
      return PyErr_NoMemory();
  }
  return PyErr_NoMemory();
}

// The two names as the system takes them (str, bytes or os.PathLike).
struct Names {
  PyObject* src = nullptr;
  PyObject* dst = nullptr;
  Names() = default;
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  ~Names() {
    Py_XDECREF(src);
    Py_XDECREF(dst);
  }
  bool Take(PyObject* source, PyObject* target) {
    return PyUnicode_FSConverter(source, &src) != 0 && PyUnicode_FSConverter(target, &dst) != 0;
  }
  static std::string Of(PyObject* bytes) {
    return {PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes))};
  }
};

// Compresses or decompresses the file with the interpreter's lock let go.
PyObject* Convert(PyObject* src, PyObject* dst, bool compress, int level, int threads) {
  Names names;
  if (!names.Take(src, dst)) return nullptr;
  const std::string source = Names::Of(names.src);
  const std::string target = Names::Of(names.dst);
  Outcome outcome;
  Py_BEGIN_ALLOW_THREADS outcome = Run(source, target, compress, level, threads);
  Py_END_ALLOW_THREADS return Raise(outcome, src, dst);
}

PyObject* CompressFile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!SortArguments("compress_file", args, nargs, kwnames, {"src", "dst", "level", "threads"}, 2, arg))
    return nullptr;
  int level = 2;
  int threads = 1;
  if (arg[2] != nullptr && !LevelFrom(arg[2], &level)) return nullptr;
  if (arg[3] != nullptr && !ThreadsFrom(arg[3], &threads)) return nullptr;
  return Convert(arg[0], arg[1], true, level, threads);
}

PyObject* DecompressFile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!SortArguments("decompress_file", args, nargs, kwnames, {"src", "dst"}, 2, arg)) return nullptr;
  return Convert(arg[0], arg[1], false, 0, 1);
}

PyDoc_STRVAR(kCompressFileDoc,
             "compress_file($module, /, src, dst, level=2, threads=1)\n--\n\n"
             "Compresses the file src into dst, as the program saves: the input is read\n"
             "as it goes, and the stream goes to a temporary file beside dst that then\n"
             "takes its place, so an existing dst is either wholly replaced (keeping its\n"
             "permissions) or left as it was; src and dst may be the same file. Names\n"
             "are taken exactly as given. level and threads are those of compress.\n"
             "Raises OSError (FileNotFoundError, PermissionError, ...) for files that\n"
             "cannot be read or written, TovraError past the format's limit.");
PyDoc_STRVAR(kDecompressFileDoc,
             "decompress_file($module, /, src, dst)\n--\n\n"
             "Decompresses the stream in the file src into dst, saved as compress_file\n"
             "saves: a stream cut short raises TovraError and leaves dst as it was.");

// ---- many files at once --------------------------------------------------------

// One file of a batch: its names, as the system takes them, and how its
// save ended.
struct BatchFile {
  PyObject* src = nullptr;  // the caller's objects, for the reports
  PyObject* dst = nullptr;
  std::string source;
  std::string target;
  Outcome outcome;
};

// The batch's files, handed to the workers by an index, and the ones done,
// handed back to the calling thread.
struct Batch {
  std::vector<BatchFile> files;
  bool compress = true;
  int level = 2;
  int threads = 1;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<size_t> done;  // under lock
  int working = 0;           // under lock

  void Work() {
    for (;;) {
      const size_t k = next.fetch_add(1);
      if (k >= files.size() || stop.load()) break;
      BatchFile& f = files[k];
      f.outcome = Run(f.source, f.target, compress, level, threads);
      std::lock_guard<std::mutex> held(lock);
      done.push_back(k);
      changed.notify_all();
    }
    std::lock_guard<std::mutex> held(lock);
    --working;
    changed.notify_all();
  }
};

// Gives the calling thread the files done since it last looked, and
// whether workers are still at work; waits a little for one, with the
// interpreter's lock let go.
bool TakeDone(Batch& batch, std::vector<size_t>* taken) {
  bool working = false;
  Py_BEGIN_ALLOW_THREADS std::unique_lock<std::mutex> held(batch.lock);
  batch.changed.wait_for(held, std::chrono::milliseconds(50),
                         [&] { return !batch.done.empty() || batch.working == 0; });
  taken->swap(batch.done);
  batch.done.clear();
  working = batch.working > 0;
  Py_END_ALLOW_THREADS return working;
}

// Tells `report` of each file taken: report(index, None), or the
// exception compress_file would have raised. False with the exception set
// where report raised.
bool Report(Batch& batch, const std::vector<size_t>& taken, PyObject* report) {
  for (const size_t k : taken) {
    BatchFile& f = batch.files[k];
    PyObject* failure = Raise(f.outcome, f.src, f.dst);  // None where it was saved
    if (failure == nullptr) {
      PyObject* type = nullptr;
      PyObject* traceback = nullptr;
      PyErr_Fetch(&type, &failure, &traceback);
      PyErr_NormalizeException(&type, &failure, &traceback);
      Py_XDECREF(type);
      Py_XDECREF(traceback);
    }
    PyObject* result = PyObject_CallFunction(report, "nO", static_cast<Py_ssize_t>(k), failure);
    Py_XDECREF(failure);
    if (result == nullptr) return false;
    Py_DECREF(result);
  }
  return true;
}

PyObject* SaveFiles(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[6];
  if (!SortArguments("_save_files", args, nargs, kwnames,
                     {"files", "compress", "level", "threads", "workers", "report"}, 6, arg))
    return nullptr;
  auto batch = std::make_unique<Batch>();
  long workers = 1;
  if (!FlagFrom(arg[1], &batch->compress) || !LevelFrom(arg[2], &batch->level) ||
      !ThreadsFrom(arg[3], &batch->threads) || (workers = PyLong_AsLong(arg[4])) == -1)
    return nullptr;
  PyObject* list = PySequence_Fast(arg[0], "files must be a sequence of (src, dst) pairs");
  if (list == nullptr) return nullptr;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(list);
  batch->files.resize(static_cast<size_t>(count));
  std::vector<Names> names(static_cast<size_t>(count));
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* pair = PySequence_Fast_GET_ITEM(list, k);
    BatchFile& f = batch->files[static_cast<size_t>(k)];
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
      Py_DECREF(list);
      PyErr_SetString(PyExc_TypeError, "files must be a sequence of (src, dst) pairs");
      return nullptr;
    }
    f.src = PyTuple_GET_ITEM(pair, 0);
    f.dst = PyTuple_GET_ITEM(pair, 1);
    if (!names[static_cast<size_t>(k)].Take(f.src, f.dst)) {
      Py_DECREF(list);
      return nullptr;
    }
    f.source = Names::Of(names[static_cast<size_t>(k)].src);
    f.target = Names::Of(names[static_cast<size_t>(k)].dst);
  }
  // The workers take no signal: those the interpreter handles (Ctrl-C)
  // reach the calling thread, which stops the batch between files.
  std::vector<std::thread> threads;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  for (long k = 0; k < std::max(workers, 1L) && k < count; ++k) {
    try {
      {
        std::lock_guard<std::mutex> held(batch->lock);
        ++batch->working;
      }
      threads.emplace_back([b = batch.get()] { b->Work(); });
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> held(batch->lock);
      --batch->working;
      break;  // as many as the system gives
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  bool failed = false;
  if (threads.empty()) {
    // None could be had: the calling thread does the work.
    {
      std::lock_guard<std::mutex> held(batch->lock);
      ++batch->working;
    }
    Py_BEGIN_ALLOW_THREADS batch->Work();
    Py_END_ALLOW_THREADS
  }
  std::vector<size_t> taken;
  for (bool working = true; working;) {
    working = TakeDone(*batch, &taken);
    if (!failed && (!Report(*batch, taken, arg[5]) || PyErr_CheckSignals() != 0)) {
      // The files under way are finished, those not begun left.
      failed = true;
      batch->stop = true;
    }
  }
  Py_BEGIN_ALLOW_THREADS for (std::thread& t : threads) t.join();
  Py_END_ALLOW_THREADS taken.swap(batch->done);
  if (!failed && !Report(*batch, taken, arg[5])) failed = true;
  Py_DECREF(list);
  if (failed) return nullptr;
  Py_RETURN_NONE;
}

PyDoc_STRVAR(kSaveFilesDoc,
             "_save_files($module, /, files, compress, level, threads, workers, report)\n--\n\n"
             "Compresses (or decompresses) each (src, dst) pair of files as compress_file\n"
             "(decompress_file) does, on `workers` threads, with the interpreter's lock let\n"
             "go throughout; report(index, None or the exception the call would raise) is\n"
             "called on this thread as each is done. Ctrl-C (or an exception from report)\n"
             "lets the files under way finish, leaves the others, and is raised. For\n"
             "python3 -m tovra.");

}  // namespace

PyMethodDef kFileMethods[] = {
    {"compress_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CompressFile)),
     METH_FASTCALL | METH_KEYWORDS, kCompressFileDoc},
    {"decompress_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(DecompressFile)),
     METH_FASTCALL | METH_KEYWORDS, kDecompressFileDoc},
    {"_save_files", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(SaveFiles)),
     METH_FASTCALL | METH_KEYWORDS, kSaveFilesDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tovra::python
