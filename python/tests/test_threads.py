"""The interpreter's lock is let go while the library works, and calls from
many threads at once give each its own right answer."""

import concurrent.futures
import io
import sys
import threading

import pytest

import tovra
from conftest import LEVELS, corpus


def _python_steps_during(call):
    """How many steps of a Python loop another thread ran while `call` was
    in the library: a few thousand at most, taken at the call's two ends,
    if the call held the interpreter's lock."""
    counter = [0]
    done = threading.Event()
    seen = []

    def work():
        start = counter[0]
        call()
        seen.append(counter[0] - start)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)  # a call's two ends give little time away
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while not done.is_set():
            counter[0] += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return seen[0]


# Each long enough that the other thread's loop, let run, passes the bound
# many times over even on a slow or busy machine; the quick ones are made
# of several calls, each of which lets the lock go.
_LONG_CALLS = {
    "compress": lambda data, stream, literals, path: tovra.compress(data, 1),
    "decompress": lambda data, stream, literals, path: [tovra.decompress(stream) for _ in range(4)],
    "decompressed_size": lambda data, stream, literals, path: [tovra.decompressed_size(literals) for _ in range(8)],
    "stream_levels": lambda data, stream, literals, path: tovra.stream_levels(stream),
    "compress_file": lambda data, stream, literals, path: tovra.compress_file(path, str(path) + ".tov", 1),
    "writing a file object": lambda data, stream, literals, path: tovra.open(io.BytesIO(), "wb", 1).write(data),
}


@pytest.fixture(scope="module")
def long_work(tmp_path_factory):
    data = corpus("text", 16 << 20) * 4
    path = tmp_path_factory.mktemp("long") / "in"
    path.write_bytes(data)
    return data, tovra.compress(data, 1), tovra.compress(data, 0), path


@pytest.mark.parametrize("name", list(_LONG_CALLS))
def test_other_threads_run_while_the_library_works(long_work, name):
    steps = _python_steps_during(lambda: _LONG_CALLS[name](*long_work))
    assert steps > 50000


def test_many_threads_at_once_each_get_their_own_streams():
    inputs = [(name, level) for name in ("text", "executable", "xml", "random", "periodic") for level in LEVELS]
    expected = {key: tovra.compress(corpus(key[0], 100000), key[1]) for key in inputs}

    def round_trip(key):
        data = corpus(key[0], 100000)
        stream = tovra.compress(data, key[1])
        return stream, tovra.decompress(stream) == data

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(5):
            for key, (stream, back) in zip(inputs, pool.map(round_trip, inputs)):
                assert stream == expected[key] and back, key


def test_file_objects_on_many_threads_at_once():
    data = corpus("text", 300000)

    def through_a_file_object(level):
        target = io.BytesIO()
        with tovra.open(target, "wb", level) as f:
            for at in range(0, len(data), 9000):
                f.write(data[at : at + 9000])
        target.seek(0)
        with tovra.open(target, "rb") as f:
            return target.getvalue(), f.read()

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for level, (stream, back) in zip(LEVELS * 4, pool.map(through_a_file_object, LEVELS * 4)):
            assert stream == tovra.compress(data, level)
            assert back == data
