"""compress, decompress, decompressed_size and stream_levels against the C
library's own streams, on the bench's inputs and on the edges of the
format."""

import array
import mmap
import random

import pytest

import tovra
from conftest import CORPUS_NAMES, LEVELS, c_stream, corpus, helper


@pytest.mark.parametrize("level", LEVELS + (tovra.OPTIMAL,))
@pytest.mark.parametrize("name", CORPUS_NAMES)
def test_streams_are_the_c_librarys_and_round_trip(name, level):
    data = corpus(name)
    stream = tovra.compress(data, level)
    assert stream == c_stream(data, level)
    assert tovra.decompressed_size(stream) == len(data)
    assert tovra.decompress(stream) == data


def _edges():
    rng = random.Random(47)
    yield "empty", b""
    yield "one byte", b"A"
    yield "two bytes", b"AB"
    yield "three of a kind", b"aaa"
    # References that reach into the zero bytes in front of the data.
    yield "zeros", bytes(5000)
    yield "zeros after text", b"text" + bytes(100)
    for n in (7, 8, 9, 4095, 4096, 4097, 4114):
        yield f"{n} random bytes", rng.randbytes(n)
    yield "a window of repeats", (b"0123456789abcdef" * 300)[:4099]


@pytest.mark.parametrize("level", LEVELS + (tovra.OPTIMAL,))
@pytest.mark.parametrize("what,data", list(_edges()), ids=[what for what, _ in _edges()])
def test_edges_of_the_format(what, data, level):
    stream = tovra.compress(data, level)
    assert stream == c_stream(data, level)
    assert int.from_bytes(stream[:4], "little") == len(stream) - 4
    assert tovra.decompress(stream) == data


@pytest.mark.parametrize("name", CORPUS_NAMES)
def test_optimal_is_never_larger_than_level_2(name):
    data = corpus(name)
    assert len(tovra.compress(data, tovra.OPTIMAL)) <= len(tovra.compress(data, 2))


@pytest.mark.parametrize("name", ["text", "executable", "random", "zeros", "periodic"])
def test_stream_levels_names_the_level_that_made_a_stream(name):
    data = corpus(name)
    streams = {level: tovra.compress(data, level) for level in LEVELS}
    for level, stream in streams.items():
        found = tovra.stream_levels(stream)
        assert isinstance(found, frozenset)
        # Exactly the levels whose stream is these bytes.
        assert found == {k for k, other in streams.items() if other == stream}
        assert level in found


def test_stream_levels_counts_the_header():
    # Another encoder of the family stores the data's size in the header:
    # the stream decodes the same, but no level makes it.
    data = corpus("text")
    stream = tovra.compress(data, 2)
    other = len(data).to_bytes(4, "little") + stream[4:]
    assert tovra.decompress(other) == data
    assert tovra.stream_levels(other) == frozenset()


def test_stream_levels_of_an_empty_stream():
    assert tovra.stream_levels(tovra.compress(b"")) == {0, 1, 2, 3}


def _buffers(data):
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "memoryview slice", memoryview(b"xx" + data + b"yy")[2:-2]
    yield "array of bytes", array.array("B", data)
    if len(data) % 4 == 0:
        words = array.array("I")
        words.frombytes(data)
        yield "array of words", words
    m = mmap.mmap(-1, len(data))
    m.write(data)
    yield "mmap", m
    if len(data) % 4 == 0:
        yield "rows of a 2-D view", memoryview(data).cast("B", (len(data) // 4, 4))
    # Not in one piece: taken as tobytes() gives them.
    yield "every other byte", memoryview(bytes(b for pair in zip(data, data) for b in pair))[::2]
    yield "backwards", memoryview(data[::-1])[::-1]


def test_any_bytes_like_object_is_taken_as_its_bytes():
    data = corpus("xml", 64 << 10)[: (64 << 10) - 4]
    stream = tovra.compress(data)
    for what, buffer in _buffers(data):
        raw = memoryview(buffer).tobytes()
        assert tovra.compress(buffer) == tovra.compress(raw), what
        assert tovra.decompress(tovra.compress(buffer)) == raw, what
    for what, buffer in _buffers(stream):
        raw = memoryview(buffer).tobytes()
        assert tovra.decompress(buffer) == tovra.decompress(raw), what
        assert tovra.decompressed_size(buffer) == tovra.decompressed_size(raw), what
        assert tovra.stream_levels(buffer) == tovra.stream_levels(raw), what


@pytest.mark.parametrize("level", [1, 2, 3, tovra.OPTIMAL])
def test_threads_give_the_same_stream(level):
    data = corpus("text", 3 << 20)
    one = tovra.compress(data, level)
    assert one == c_stream(data, level)
    for threads in (2, 4, 0):
        assert tovra.compress(data, level, threads) == one
        assert tovra.compress(data, level=level, threads=threads) == one


def test_keywords_and_defaults():
    data = corpus("text", 10000)
    assert tovra.compress(data) == tovra.compress(data, 2) == tovra.compress(data=data, level=2, threads=1)
    assert tovra.decompress(data=tovra.compress(data)) == data
    assert tovra.decompressed_size(data=tovra.compress(data)) == len(data)


def test_results_are_bytes_of_their_own():
    data = bytearray(corpus("text", 10000))
    stream = tovra.compress(data)
    back = tovra.decompress(stream)
    assert type(stream) is bytes and type(back) is bytes
    data[0] ^= 1
    assert back != data


def test_version_is_the_librarys():
    assert tovra.__version__ == helper("version").decode().strip()
    assert tovra.OPTIMAL == 4
