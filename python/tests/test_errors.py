"""What each call raises for what it cannot take, and that no input makes
the module crash: its decoder fed random and damaged streams."""

import io
import mmap
import random

import pytest

import tovra
from conftest import corpus, cut_inside_token, token_ends

STREAM = tovra.compress(b"abcabcabcabc, abcabcabc: " * 40)
CUT = cut_inside_token(STREAM)

_CASES = [
    # what, call, exception, status
    ("str data", lambda: tovra.compress("text"), TypeError, None),
    ("None data", lambda: tovra.compress(None), TypeError, None),
    ("int data", lambda: tovra.compress(7), TypeError, None),
    ("list data", lambda: tovra.compress([1, 2]), TypeError, None),
    ("level -1", lambda: tovra.compress(b"x", -1), ValueError, None),
    ("level 5", lambda: tovra.compress(b"x", 5), ValueError, None),
    ("level 2**70", lambda: tovra.compress(b"x", 2**70), ValueError, None),
    ("level as str", lambda: tovra.compress(b"x", "2"), TypeError, None),
    ("level as float", lambda: tovra.compress(b"x", 2.0), TypeError, None),
    ("threads -1", lambda: tovra.compress(b"x", 2, -1), ValueError, None),
    ("threads as str", lambda: tovra.compress(b"x", threads="4"), TypeError, None),
    ("no data", lambda: tovra.compress(), TypeError, None),
    ("an argument too many", lambda: tovra.compress(b"x", 2, 1, 0), TypeError, None),
    ("an unknown keyword", lambda: tovra.compress(b"x", lvl=2), TypeError, None),
    ("level twice", lambda: tovra.compress(b"x", 2, level=2), TypeError, None),
    ("str stream", lambda: tovra.decompress("stream"), TypeError, None),
    ("None stream", lambda: tovra.decompress(None), TypeError, None),
    ("str stream's size", lambda: tovra.decompressed_size("stream"), TypeError, None),
    ("str stream's levels", lambda: tovra.stream_levels("stream"), TypeError, None),
    ("a stream cut inside a token", lambda: tovra.decompress(CUT), tovra.TovraError, "TOVRA_ERROR_TRUNCATED"),
    ("its size", lambda: tovra.decompressed_size(CUT), tovra.TovraError, "TOVRA_ERROR_TRUNCATED"),
    ("its levels", lambda: tovra.stream_levels(CUT), tovra.TovraError, "TOVRA_ERROR_TRUNCATED"),
    ("a lone flag byte", lambda: tovra.decompress(b"\1\0\0\0\0"), tovra.TovraError, "TOVRA_ERROR_TRUNCATED"),
    ("a reference's first byte", lambda: tovra.decompress(bytes.fromhex("03000000 00 EE")), tovra.TovraError,
     "TOVRA_ERROR_TRUNCATED"),
    ("a name of a number", lambda: tovra.compress_file(7, "out"), TypeError, None),
    ("a name with a NUL", lambda: tovra.compress_file("in\0put", "out"), ValueError, None),
    ("a file's level 9", lambda: tovra.compress_file("in", "out", 9), ValueError, None),
    ("mode ab", lambda: tovra.open(io.BytesIO(), "ab"), ValueError, None),
    ("mode rw", lambda: tovra.open(io.BytesIO(), "rw"), ValueError, None),
    ("mode rtb", lambda: tovra.open(io.BytesIO(), "rtb"), ValueError, None),
    ("encoding in binary mode", lambda: tovra.open(io.BytesIO(), "rb", encoding="utf-8"), ValueError, None),
    ("no file", lambda: tovra.open(42), TypeError, None),
    ("nothing to read", lambda: tovra.open(object(), "rb"), TypeError, None),
    ("level 9 to write", lambda: tovra.open(io.BytesIO(), "wb", 9), ValueError, None),
    ("threads -2 to write", lambda: tovra.open(io.BytesIO(), "wb", threads=-2), ValueError, None),
]


@pytest.mark.parametrize("what,call,exception,status", _CASES, ids=[c[0] for c in _CASES])
def test_what_each_call_raises(what, call, exception, status):
    with pytest.raises(exception) as raised:
        call()
    if status is not None:
        assert raised.value.status == status
        assert isinstance(raised.value.code, int)
        assert status in str(raised.value)


def test_inputs_past_the_formats_limit_are_refused_before_they_are_read():
    # Never touched, the pages of the mapping take no memory.
    huge = mmap.mmap(-1, 1 << 31)
    for call in (tovra.compress, tovra.decompress, tovra.decompressed_size, tovra.stream_levels):
        with pytest.raises(tovra.TovraError) as raised:
            call(huge)
        assert raised.value.status == "TOVRA_ERROR_TOO_LARGE"
    huge.close()


def test_tovra_error_is_an_exception_with_the_status_name():
    assert issubclass(tovra.TovraError, Exception)
    assert tovra.TovraError.__module__ == "tovra"
    with pytest.raises(tovra.TovraError) as raised:
        tovra.decompress(CUT)
    assert raised.value.status == "TOVRA_ERROR_TRUNCATED"
    assert str(raised.value).startswith("TOVRA_ERROR_TRUNCATED: ")


def test_every_cut_inside_a_token_is_truncated():
    stream = tovra.compress(corpus("text", 3000))
    ends = set(token_ends(stream))
    for n in range(5, len(stream)):
        if n in ends:
            continue
        for call in (tovra.decompress, tovra.decompressed_size):
            with pytest.raises(tovra.TovraError) as raised:
                call(stream[:n])
            assert raised.value.status == "TOVRA_ERROR_TRUNCATED"


def test_a_cut_stream_never_gives_other_data():
    # Cut between tokens the stream is either refused or read as the
    # format's own decoder reads it, a prefix of the data.
    data = corpus("text", 3000)
    stream = tovra.compress(data)
    for n in token_ends(stream):
        try:
            back = tovra.decompress(stream[:n])
        except tovra.TovraError as e:
            assert e.status == "TOVRA_ERROR_TRUNCATED"
        else:
            assert data.startswith(back)


def _outcome(call, data):
    try:
        return call(data)
    except tovra.TovraError as e:
        return e.status


def _streamed(data):
    with tovra.open(io.BytesIO(data), "rb") as f:
        return f.read()


def _damaged_and_random():
    rng = random.Random(4747)
    stream = tovra.compress(corpus("text", 20000))
    for _ in range(400):
        damaged = bytearray(stream)
        for _ in range(rng.randint(1, 8)):
            damaged[rng.randrange(len(damaged))] = rng.randrange(256)
        yield bytes(damaged[: rng.randint(0, len(damaged))])
    for _ in range(2000):
        yield rng.randbytes(rng.choice((rng.randint(0, 40), rng.randint(0, 600))))
    for _ in range(8):
        yield rng.randbytes(rng.randint(60000, 200000))


def test_random_and_damaged_streams_never_crash_the_module():
    statuses = set()
    for data in _damaged_and_random():
        out = _outcome(tovra.decompress, data)
        if isinstance(out, bytes):
            assert tovra.decompressed_size(data) == len(out)
        else:
            statuses.add(out)
            assert _outcome(tovra.decompressed_size, data) == out
        # Read as a file object, the stream gives the same.
        assert _outcome(_streamed, data) == out
    assert statuses <= {"TOVRA_ERROR_TRUNCATED", "TOVRA_ERROR_TOO_LARGE"}


def test_random_streams_levels_never_crash_the_module():
    rng = random.Random(4748)
    for _ in range(300):
        data = rng.randbytes(rng.randint(0, 300))
        found = _outcome(tovra.stream_levels, data)
        assert found == "TOVRA_ERROR_TRUNCATED" or found <= {0, 1, 2, 3}
