// tovra_bench_c: the C library's own time per call, taken inside the
// Python process that times the module (bench/python_bench.py), and the
// benchmark's generated inputs. Built with the bench preset.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "generators.h"
#include "lib/tovra.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best time of `rounds` rounds of `calls` calls, per call, in seconds.
template <typename Call>
double BestPerCall(long rounds, long calls, Call call) {
  double best = 1e30;
  for (long r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (long c = 0; c < calls; ++c) call();
    best = std::min(best,
                    std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(calls));
  }
  return best;
}

// compress(data, level, rounds, calls): as a C caller compresses many
// inputs, through one compressor into one buffer.
PyObject* Compress(PyObject*, PyObject* args) {
  Py_buffer in;
  int level = 2;
  long rounds = 1, calls = 1;
  if (!PyArg_ParseTuple(args, "y*ill", &in, &level, &rounds, &calls)) return nullptr;
  std::vector<unsigned char> out(tovra_compress_bound(static_cast<size_t>(in.len)) + 1);
  tovra_compressor* compressor = tovra_compressor_new();
  tovra_status status = TOVRA_OK;
  const double best = BestPerCall(rounds, calls, [&] {
    size_t made = 0;
    const tovra_status s = tovra_compress_using(compressor, in.buf, static_cast<size_t>(in.len), out.data(),
                                                out.size(), &made, level, nullptr);
    if (s != TOVRA_OK) status = s;
  });
  tovra_compressor_free(compressor);
  PyBuffer_Release(&in);
  if (status != TOVRA_OK) return PyErr_Format(PyExc_RuntimeError, "%s", tovra_status_name(status));
  return PyFloat_FromDouble(best);
}

// decompress(stream, rounds, calls): the data's size found, then the data
// decoded into one buffer.
PyObject* Decompress(PyObject*, PyObject* args) {
  Py_buffer in;
  long rounds = 1, calls = 1;
  if (!PyArg_ParseTuple(args, "y*ll", &in, &rounds, &calls)) return nullptr;
  size_t size = 0;
  tovra_status status = tovra_decompressed_size(in.buf, static_cast<size_t>(in.len), &size);
  std::vector<unsigned char> out(size);
  const double best = BestPerCall(rounds, calls, [&] {
    size_t n = 0, made = 0;
    tovra_status s = tovra_decompressed_size(in.buf, static_cast<size_t>(in.len), &n);
    if (s == TOVRA_OK) s = tovra_decompress(in.buf, static_cast<size_t>(in.len), out.data(), n, &made);
    if (s != TOVRA_OK) status = s;
  });
  PyBuffer_Release(&in);
  if (status != TOVRA_OK) return PyErr_Format(PyExc_RuntimeError, "%s", tovra_status_name(status));
  return PyFloat_FromDouble(best);
}

// text(size, seed): the benchmark's "source-like text".
PyObject* Text(PyObject*, PyObject* args) {
  Py_ssize_t size = 0;
  unsigned seed = 1;
  if (!PyArg_ParseTuple(args, "nI", &size, &seed)) return nullptr;
  const tovra::test::Bytes text =
      tovra::test::Generate(tovra::test::Shape::Text, static_cast<size_t>(size), seed);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(text.data()),
                                   static_cast<Py_ssize_t>(text.size()));
}

PyMethodDef kMethods[] = {
    {"compress", Compress, METH_VARARGS, "compress(data, level, rounds, calls): best seconds per C call"},
    {"decompress", Decompress, METH_VARARGS, "decompress(stream, rounds, calls): best seconds per C call"},
    {"text", Text, METH_VARARGS, "text(size, seed): the benchmark's source-like text"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "tovra_bench_c",
                       "The C library's times, for the Python bench.",
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_tovra_bench_c(void) { return PyModule_Create(&kModule); }
