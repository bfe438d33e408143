"""tovra.Compressor and tovra.Decompressor: streams made and read in
pieces, as bz2's and lzma's objects do it, against the buffer calls."""

import inspect
import os
import random
import sys
import textwrap
import threading

import pytest

import tovra
from conftest import LEVELS, corpus, cut_inside_token, token_ends

DATA = corpus("text", 300000)
SHAPES = ("text", "random", "zeros", "periodic", "executable")


def _pieces(data, sizes):
    """data in pieces of the sizes given, taken in turn."""
    at = k = 0
    while at < len(data):
        yield data[at : at + sizes[k % len(sizes)]]
        at += sizes[k % len(sizes)]
        k += 1


_SPLITS = {
    "whole": [1 << 30],
    "bytes": [1],
    "odd pieces": [1, 2, 3, 5, 7, 11, 13],
    "4 KiB": [4096],
    "big and small": [100000, 1, 3],
}


# ---- Compressor ------------------------------------------------------------------


def _compress_all(c, pieces):
    return b"".join(c.compress(piece) for piece in pieces) + c.flush()


@pytest.mark.parametrize("split", list(_SPLITS), ids=list(_SPLITS))
@pytest.mark.parametrize("shape", SHAPES)
def test_every_split_gives_the_stream_of_compress(shape, split):
    data = corpus(shape, 50000 if split == "bytes" else 300000)
    for level in LEVELS + (tovra.OPTIMAL,):
        c = tovra.Compressor(level)
        assert _compress_all(c, _pieces(data, _SPLITS[split])) == tovra.compress(data, level), level
        assert c.header == tovra.compress(data, level)[:4]


def test_out_of_order_the_stream_comes_as_it_is_made():
    data = corpus("text", 2 << 20)
    c = tovra.Compressor(1, in_order=False)
    parts = [c.compress(piece) for piece in _pieces(data, [100000])]
    assert parts[0][:4] == b"\xff\xff\xff\xff"  # the header's place
    assert sum(map(len, parts[:-1])) > 0  # payload before the end
    assert c.header is None
    stream = b"".join(parts) + c.flush()
    with pytest.raises(tovra.TovraError):
        tovra.decompress(stream)  # not a whole stream until its header is in place
    assert c.header + stream[4:] == tovra.compress(data, 1)
    # In order, nothing comes before the end: the header comes first.
    c = tovra.Compressor(1)
    assert [c.compress(piece) for piece in _pieces(data, [100000])] == [b""] * 21
    assert c.flush() == tovra.compress(data, 1)


def test_an_empty_stream_both_ways():
    for in_order in (True, False):
        c = tovra.Compressor(in_order=in_order)
        stream = c.compress(b"") + c.flush()
        assert (stream if in_order else c.header + stream[4:]) == tovra.compress(b"")


@pytest.mark.parametrize("in_order", [True, False])
def test_threads_give_the_one_thread_stream(in_order):
    data = corpus("text", 6 << 20)
    for threads in (0, 2, 4):
        c = tovra.Compressor(2, threads, in_order=in_order)
        stream = _compress_all(c, _pieces(data, [1 << 20, 300000]))
        if not in_order:
            stream = c.header + stream[4:]
        assert stream == tovra.compress(data), threads


def test_a_flushed_compressor_is_done():
    c = tovra.Compressor()
    c.compress(b"x")
    c.flush()
    for call in (lambda: c.compress(b"y"), c.flush):
        with pytest.raises(ValueError):
            call()
    assert c.header == tovra.compress(b"x")[:4]


def test_compressor_arguments():
    c = tovra.Compressor(level=tovra.OPTIMAL, threads=0, in_order=1)
    assert c.compress(data=memoryview(b"abcabc")[::1]) == b""
    assert c.flush() == tovra.compress(b"abcabc", tovra.OPTIMAL)
    for args, kwargs, exception in [((5,), {}, ValueError), (("2",), {}, TypeError), ((2, -1), {}, ValueError),
                                    ((2, 1, False), {}, TypeError), ((), {"bogus": 1}, TypeError)]:
        with pytest.raises(exception):
            tovra.Compressor(*args, **kwargs)
    with pytest.raises(TypeError):
        tovra.Compressor().compress("text")
    # Any bytes-like object, as tobytes() gives it.
    paired = bytes(b for pair in zip(DATA, DATA) for b in pair)
    c = tovra.Compressor()
    assert _compress_all(c, [memoryview(paired)[::2], bytearray(b"tail")]) == tovra.compress(DATA + b"tail")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
def test_a_forked_child_cannot_use_a_compressor_with_threads():
    c = tovra.Compressor(2, 2)
    c.compress(DATA)
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            c.compress(DATA)
        except RuntimeError:
            status = 0
        os._exit(status)  # and drops it without touching its thread
    assert os.waitpid(pid, 0)[1] == 0
    assert _compress_all(c, [DATA]) == tovra.compress(DATA + DATA)


# ---- Decompressor ----------------------------------------------------------------


def _decompress_all(d, pieces, max_length=-1):
    """Feeds the pieces, taking the data max_length at a time while the
    object has more without input; returns the data and the largest output
    of a call."""
    out = []
    for piece in pieces:
        out.append(d.decompress(piece, max_length))
        while not d.needs_input and not d.eof:
            out.append(d.decompress(b"", max_length))
    return b"".join(out), max(map(len, out), default=0)


@pytest.mark.parametrize("split", list(_SPLITS), ids=list(_SPLITS))
@pytest.mark.parametrize("shape", SHAPES)
def test_every_split_gives_the_data_of_decompress(shape, split):
    data = corpus(shape, 100000 if split == "bytes" else 300000)
    for level in LEVELS:
        stream = tovra.compress(data, level)
        d = tovra.Decompressor()
        back, _ = _decompress_all(d, _pieces(stream, _SPLITS[split]))
        assert back == data, level
        assert d.eof and d.unused_data == b"" and not d.needs_input


def test_every_split_of_a_small_stream_in_two():
    data = b"abcabcabcabd" * 30 + corpus("random", 100)
    stream = tovra.compress(data)
    for at in range(len(stream) + 1):
        d = tovra.Decompressor()
        back = d.decompress(stream[:at])
        assert d.eof == (at == len(stream)), at
        if at < len(stream):
            back += d.decompress(stream[at:])
        assert back == data and d.eof, at


@pytest.mark.parametrize("max_length", [0, 1, 17, 4096, 1 << 20])
def test_max_length_bounds_each_call(max_length):
    stream = tovra.compress(DATA)
    d = tovra.Decompressor()
    pieces = _pieces(stream, [3000, 70000])
    if max_length == 0:
        assert d.decompress(stream, 0) == b"" and not d.needs_input
        assert d.decompress(b"", 0) == b"" and not d.needs_input
        max_length, pieces = 1000, [b""]
    back, largest = _decompress_all(d, pieces, max_length)
    assert back == DATA and largest <= max_length and d.eof


def test_random_splits_and_limits():
    rng = random.Random(52)
    for shape in SHAPES:
        data = corpus(shape, 200000)
        stream = tovra.compress(data, rng.choice(LEVELS))
        d = tovra.Decompressor()
        out = []
        at = 0
        while not d.eof:
            if d.needs_input:
                n = rng.choice([0, 1, 2, 50, 3000, 100000])
                piece, at = stream[at : at + n], at + n
            else:
                piece = b""
            out.append(d.decompress(piece, rng.choice([-1, 1, 100, 5000, 1 << 20])))
        assert b"".join(out) == data, shape


def test_the_stream_ends_where_its_header_says():
    first, second = tovra.compress(DATA[:5000], 1), tovra.compress(b"second stream", 3)
    # The next stream after it, given with it or later, is left for the caller.
    for split in (len(first) - 1, len(first), len(first) + 1, len(first) + len(second)):
        joined = first + second
        d = tovra.Decompressor()
        back = d.decompress(joined[:split])
        if split < len(first):
            assert not d.eof and d.needs_input
            back += d.decompress(joined[split:])
        else:
            assert d.unused_data == joined[len(first) : split]
            with pytest.raises(EOFError):
                d.decompress(joined[split:])
        assert back == DATA[:5000] and d.eof and not d.needs_input
        assert d.flush() == b""  # nothing after the end
    # Streams one after another, each from the last one's unused_data.
    streams = [tovra.compress(DATA[k * 1000 : (k + 1) * 1500], k % 4) for k in range(6)]
    rest, datas = b"".join(streams), []
    while rest:
        d = tovra.Decompressor()
        datas.append(d.decompress(rest))
        rest = d.unused_data
    assert datas == [DATA[k * 1000 : (k + 1) * 1500] for k in range(6)]


def test_a_stream_that_ends_at_a_limit_keeps_its_end():
    stream = tovra.compress(DATA)
    d = tovra.Decompressor()
    out = [d.decompress(stream + b"after", 1000)]
    while not d.eof:
        assert not d.needs_input
        out.append(d.decompress(b"", 1000))
    assert b"".join(out) == DATA and d.unused_data == b"after"


def test_streams_of_no_data():
    for stream in (tovra.compress(b""), b"\0\0\0\0"):
        d = tovra.Decompressor()
        assert d.decompress(stream + b"x") == b"" and d.eof and d.unused_data == b"x"
    for stream in (b"", b"\x05", b"\x05\x00\x00"):  # 0 to 3 bytes hold no data
        d = tovra.Decompressor()
        assert d.decompress(stream) == b"" and not d.eof and d.needs_input
        assert d.flush() == b"" and d.eof


def test_a_cut_stream_is_refused_at_its_end():
    stream = tovra.compress(DATA)
    ends = token_ends(stream)
    for cut in (cut_inside_token(stream), stream[: ends[len(ends) // 2]], stream[:5]):
        d = tovra.Decompressor()
        back = d.decompress(cut)
        assert DATA.startswith(back) and not d.eof and d.needs_input
        with pytest.raises(tovra.TovraError) as raised:
            d.flush()
        assert raised.value.status == "TOVRA_ERROR_TRUNCATED"
        # It stays failed.
        for call in (lambda: d.decompress(b"x"), d.flush):
            with pytest.raises(tovra.TovraError):
                call()
    # Read as the format's own decoder reads it: the header unseen, a cut
    # between tokens is an end like another.
    d = tovra.Decompressor(ignore_header=True)
    cut = stream[: ends[len(ends) // 2]]
    back = d.decompress(cut + b"")
    assert not d.eof
    back += d.flush()
    assert d.eof and back == tovra.decompress(len(cut[4:]).to_bytes(4, "little") + cut[4:])
    d = tovra.Decompressor(ignore_header=True)
    d.decompress(cut_inside_token(stream))
    with pytest.raises(tovra.TovraError):
        d.flush()  # inside a token, whatever the header


def test_a_header_of_the_datas_size_ends_at_flush():
    stream = len(DATA).to_bytes(4, "little") + tovra.compress(DATA)[4:]
    assert tovra.decompress(stream) == DATA
    d = tovra.Decompressor()
    back = d.decompress(stream)
    assert back == DATA and not d.eof
    assert d.flush() == b"" and d.eof


def test_flush_ends_the_input_and_hands_out_the_rest_in_pieces():
    stream = len(DATA).to_bytes(4, "little") + tovra.compress(DATA)[4:]
    d = tovra.Decompressor()
    out = [d.decompress(stream, 10000)]
    out.append(d.flush(10000))
    assert not d.eof and len(out[-1]) == 10000
    out.append(d.decompress(b"not the stream's", 10000))  # after the input's end
    while not d.eof:
        out.append(d.flush(10000))
    assert b"".join(out) == DATA and d.unused_data == b"not the stream's"


def test_a_mutable_buffer_is_copied_not_held():
    stream = bytearray(tovra.compress(DATA))
    d = tovra.Decompressor()
    out = [d.decompress(stream, 1000)]
    stream[:] = bytes(len(stream))  # the caller's to change once the call is done
    while not d.eof:
        out.append(d.decompress(b"", 50000))
    assert b"".join(out) == DATA


def test_any_bytes_like_object():
    stream = tovra.compress(DATA[:20000])
    paired = bytes(b for pair in zip(stream, stream) for b in pair)
    for buffer in (bytearray(stream), memoryview(stream), memoryview(paired)[::2], memoryview(stream).cast("B", (1, len(stream)))):
        d = tovra.Decompressor()
        assert d.decompress(buffer) == DATA[:20000] and d.eof
    with pytest.raises(TypeError):
        tovra.Decompressor().decompress("text")


def test_arguments():
    d = tovra.Decompressor(ignore_header=0)
    assert d.decompress(data=tovra.compress(b"kw"), max_length=-5) == b"kw"
    with pytest.raises(TypeError):
        tovra.Decompressor(1, 2)
    with pytest.raises(TypeError):
        tovra.Decompressor().decompress(b"", "1")
    with pytest.raises(TypeError):
        tovra.Decompressor().decompress(b"", bogus=1)


def test_objects_on_many_threads_at_once():
    stream = tovra.compress(DATA, 2)
    results = []

    def work():
        d = tovra.Decompressor()
        results.append(b"".join(d.decompress(p) for p in _pieces(stream, [40000])) == DATA and d.eof)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 8


def _bomb(data_size):
    """A stream whose data is data_size zero bytes, made of references of 18
    bytes at distance 1: 2,048 of them make a period of the ring positions."""
    tokens = bytearray()
    position = 0
    for _ in range(2048):
        ring = (position - 19) % 4096  # (P - R - 18) mod 4096 = 1
        tokens += bytes([ring & 0xFF, (ring >> 8) << 4 | 15])
        position += 18
    period = b"".join(b"\0" + tokens[k : k + 16] for k in range(0, len(tokens), 16))
    periods = data_size // (2048 * 18)
    payload = period * periods
    return len(payload).to_bytes(4, "little") + payload, periods * 2048 * 18


def test_the_bomb_is_what_it_says():
    stream, size = _bomb(1 << 20)
    assert tovra.decompress(stream) == bytes(size)


_BOMB = textwrap.dedent(
    """
    import sys
    import tovra

    def peak():
        # The high-water mark of the process's memory, from its last reset.
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024

    stream, size = _bomb(int(sys.argv[1]))
    pieces = sys.argv[2] == "pieces"
    with open("/proc/self/clear_refs", "w") as reset:
        reset.write("5")  # what making the stream took is not counted
    start = peak()
    d = tovra.Decompressor()
    total = 0
    at = 0
    while not d.eof:
        if pieces and d.needs_input:
            piece, at = stream[at : at + 65536], at + 65536
        elif not pieces and at == 0:
            piece, at = stream, len(stream)
        else:
            piece = b""
        out = d.decompress(piece, 1 << 20)
        assert len(out) <= 1 << 20 and not out.strip(b"\\0")
        total += len(out)
    print(size, total, len(stream), start, peak())
    """
)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="the high-water mark is read from /proc")
@pytest.mark.parametrize("feed", ["whole", "pieces"])
def test_a_bomb_is_read_in_bounded_memory(run_python, feed):
    result = run_python("-c", inspect.getsource(_bomb) + _BOMB, str(512 << 20), feed)
    assert result.returncode == 0, result.stderr.decode()
    size, total, stream_size, start, peak = map(int, result.stdout.split())
    print(f"{size >> 20} MiB from a {stream_size >> 20} MiB stream fed {feed}: peak memory "
          f"{(peak - start) >> 10} KiB above the stream's", file=sys.stderr)
    assert total == size >= 500 << 20
    # The stream is held by reference, not copied; a few output pieces.
    assert peak - start < 12 << 20
