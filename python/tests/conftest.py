"""What the module's tests share: the C library's own streams, the bench's
inputs, and a walk over a stream's tokens that tells where they end.

Run through ctest, which sets TOVRA_TEST_HELPER (the helper program built
beside the module) and TOVRA_SAMPLES, and puts the built package on
PYTHONPATH.
"""

import os
import pathlib
import subprocess
import sys

import pytest

HELPER = os.environ.get("TOVRA_TEST_HELPER")
SAMPLES = pathlib.Path(os.environ.get("TOVRA_SAMPLES", pathlib.Path(__file__).parents[2] / "samples"))

LEVELS = (0, 1, 2, 3)

# The bench's generated inputs (bench/bench.cpp), at a quarter megabyte each,
# with the bench's seeds.
CORPUS_SIZE = 256 << 10
CORPUS_SHAPES = {
    "text": 1,
    "xml": 2,
    "random": 3,
    "zeros": 4,
    "alphabet2": 5,
    "alphabet4": 6,
    "periodic": 7,
    "run": 8,
    "repeat17": 9,
}
CORPUS_NAMES = sorted(CORPUS_SHAPES) + ["executable", "river1.txt"]


def helper(*args, data=None):
    """The helper program's output for args, data on its standard input."""
    if not HELPER:
        pytest.skip("TOVRA_TEST_HELPER is not set: run the tests through ctest")
    return subprocess.run([HELPER, *map(str, args)], input=data, capture_output=True, check=True).stdout


_c_streams = {}


def c_stream(data, level):
    """The stream that the C library's tovra_compress makes."""
    key = (data, level)
    if key not in _c_streams:
        _c_streams[key] = helper("compress", level, data=data)
    return _c_streams[key]


_corpora = {}


def corpus(name, size=CORPUS_SIZE):
    """One of the bench's inputs, by name."""
    key = (name, size)
    if key not in _corpora:
        if name == "executable":
            exe = pathlib.Path(HELPER or sys.executable).read_bytes()
            data = (exe * (size // len(exe) + 1))[:size]
        elif name == "river1.txt":
            data = (SAMPLES / name).read_bytes()
        else:
            data = helper("corpus", name, size, CORPUS_SHAPES[name])
        _corpora[key] = data
    return _corpora[key]


def token_ends(stream):
    """The offsets in the stream at which a token (or a flag byte) ends,
    the header's end first: a stream cut at one of them ends between
    tokens, cut anywhere else it ends inside one."""
    ends = [min(4, len(stream))]
    i = 4
    while i < len(stream):
        flags = stream[i]
        i += 1
        ends.append(i)
        for bit in range(8):
            if i >= len(stream):
                break
            i += 1 if flags >> bit & 1 else 2
            if i <= len(stream):
                ends.append(i)
    return ends


def cut_inside_token(stream):
    """The stream cut one byte short of the end of its last reference, so
    that it ends inside a token."""
    ends = token_ends(stream)
    for a, b in zip(reversed(ends[:-1]), reversed(ends)):
        if b - a == 2:
            return stream[: b - 1]
    raise ValueError("the stream has no reference")


@pytest.fixture
def run_python():
    """Runs python3 -c SCRIPT (or -m ...) with the tests' PYTHONPATH."""

    def run(*args, **kwargs):
        kwargs.setdefault("capture_output", True)
        return subprocess.run([sys.executable, *args], **kwargs)

    return run
