"""tovra.open and TovraFile: streams written and read as file objects, in
bounded memory both ways."""

import io
import os
import sys
import textwrap

import pytest

import tovra
from conftest import LEVELS, corpus, cut_inside_token

DATA = corpus("text", 700000)


def _write_in_pieces(f, data, sizes):
    at = 0
    k = 0
    while at < len(data):
        n = sizes[k % len(sizes)]
        assert f.write(data[at : at + n]) == len(data[at : at + n])
        at += n
        k += 1
    return f.tell()


_WRITES = {
    "all at once": [len(DATA)],
    "a byte at a time, then more": [1] * 3000 + [100000],
    "lines' worth": [80],
    "big pieces": [300000],
    "mixed": [1, 7, 70000, 3, 400000, 12],
}


@pytest.mark.parametrize("pieces", list(_WRITES), ids=list(_WRITES))
def test_a_stream_written_in_pieces_is_the_stream_of_the_whole(tmp_path, pieces):
    with tovra.open(tmp_path / "f.tov", "wb") as f:
        assert _write_in_pieces(f, DATA, _WRITES[pieces]) == len(DATA)
    assert (tmp_path / "f.tov").read_bytes() == tovra.compress(DATA)


@pytest.mark.parametrize("level", LEVELS + (tovra.OPTIMAL,))
def test_each_level_through_a_file_object(level):
    target = io.BytesIO()
    target.write(b"before")  # the stream starts where the target stands
    with tovra.open(target, "wb", level) as f:
        f.write(DATA)
    assert not target.closed
    assert target.getvalue() == b"before" + tovra.compress(DATA, level)
    target.seek(6)
    with tovra.open(target, "rb") as f:
        assert f.read() == DATA


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="the process's threads are counted in /proc")
@pytest.mark.parametrize("threads", [1, 2, 4])
def test_a_stream_written_with_threads_uses_them(threads):
    # Written in pieces, its size unknown ahead, as the writer always sees it.
    data = corpus("text", 6 << 20)
    target = io.BytesIO()
    before = len(os.listdir("/proc/self/task"))
    most = before
    with tovra.open(target, "wb", 2, threads=threads) as f:
        for at in range(0, len(data), 1 << 19):
            f.write(data[at : at + (1 << 19)])
            most = max(most, len(os.listdir("/proc/self/task")))
    assert target.getvalue() == tovra.compress(data)
    # One thread: the caller's alone; more: that many workers at least.
    assert most - before == 0 if threads == 1 else most - before >= threads


def test_any_bytes_like_object_is_written_as_its_bytes():
    paired = bytes(b for pair in zip(DATA, DATA) for b in pair)
    target = io.BytesIO()
    with tovra.open(target, "wb") as f:
        assert f.write(memoryview(paired)[::2]) == len(DATA)
        assert f.write(memoryview(b"ab" * 8).cast("H")) == 16
    assert tovra.decompress(target.getvalue()) == DATA + b"ab" * 8


def test_writing_nothing_gives_the_empty_stream(tmp_path):
    with tovra.open(tmp_path / "f.tov", "w"):
        pass
    assert (tmp_path / "f.tov").read_bytes() == tovra.compress(b"")


def _readers():
    def read_all(f):
        return f.read()

    def read_pieces(f):
        parts = []
        while part := f.read(12345):
            parts.append(part)
        return b"".join(parts)

    def read1(f):
        parts = []
        while part := f.read1(50000):
            parts.append(part)
        return b"".join(parts)

    def readinto(f):
        out = bytearray()
        buffer = bytearray(70000)
        while n := f.readinto(buffer):
            out += buffer[:n]
        return bytes(out)

    def lines(f):
        return b"".join(line for line in f)

    def readline(f):
        parts = []
        while line := f.readline(30):
            assert len(line) <= 30
            parts.append(line)
        return b"".join(parts)

    def peek_then_read(f):
        ahead = f.peek(10)
        assert DATA.startswith(ahead[:10]) and ahead
        assert f.tell() == 0
        return f.read()

    return [read_all, read_pieces, read1, readinto, lines, readline, peek_then_read]


@pytest.mark.parametrize("read", _readers(), ids=[r.__name__ for r in _readers()])
def test_every_way_of_reading_gives_the_data(tmp_path, read):
    (tmp_path / "f.tov").write_bytes(tovra.compress(DATA))
    with tovra.open(tmp_path / "f.tov") as f:
        assert read(f) == DATA
        assert f.tell() == len(DATA)
        assert f.read() == b""


# Each a list of steps, (whence, offset) to seek or ("read", n), done on
# the stream's file object and on the data in an io.BytesIO alike.
_SEEKS = {
    "forward": [(io.SEEK_SET, 1000), ("read", 10), (io.SEEK_SET, 250000), ("read", 5000)],
    "backward": [("read", 300000), (io.SEEK_SET, 12345), ("read", 100), (io.SEEK_SET, 0), ("read", 7)],
    "from here": [(io.SEEK_CUR, 100), ("read", 50), (io.SEEK_CUR, -120), ("read", 10), (io.SEEK_CUR, 0)],
    "from the end": [(io.SEEK_END, -10), ("read", 100), (io.SEEK_END, -len(DATA)), ("read", 3), (io.SEEK_END, 0)],
    "past the end": [(io.SEEK_SET, len(DATA) + 500), ("read", 10), (io.SEEK_SET, len(DATA) - 1), ("read", 10)],
    "to where it is": [("read", 4000), (io.SEEK_SET, 4000), ("read", 4000)],
    "back after peeking": [("peek", 0), (io.SEEK_SET, 100), ("peek", 0), ("readline", -1), (io.SEEK_SET, 0)],
}


def _seek_step(f, step):
    kind, arg = step
    if kind in ("read", "readline"):
        return getattr(f, kind)(arg)
    if kind == "peek":
        if isinstance(f, io.BytesIO):
            ahead = f.read(1)
            f.seek(-len(ahead), io.SEEK_CUR)
            return ahead
        return f.peek(arg)[:1]
    return f.seek(arg, kind)


@pytest.mark.parametrize("steps", list(_SEEKS), ids=list(_SEEKS))
def test_seeking_as_gzip_seeks(tmp_path, steps):
    target = io.BytesIO()
    target.write(b"a stream after other data")
    with tovra.open(target, "wb") as f:
        f.write(DATA)
    target.seek(len(b"a stream after other data"))
    plain = io.BytesIO(DATA)
    with tovra.open(target, "rb") as f:
        assert f.seekable()
        for step in _SEEKS[steps]:
            if step[0] == io.SEEK_SET and step[1] > len(DATA):
                expected = plain.seek(len(DATA))  # the data stops at its end, as gzip's does
            else:
                expected = _seek_step(plain, step)
            assert _seek_step(f, step) == expected, step
            assert f.tell() == plain.tell(), step
        assert f.read() == plain.read()


def test_seeking_in_text_mode_and_from_a_name(tmp_path):
    text = "".join(f"line {k}\n" for k in range(20000))
    with tovra.open(tmp_path / "t.tov", "wt", encoding="ascii") as f:
        f.write(text)
    with tovra.open(tmp_path / "t.tov", "rt", encoding="ascii") as f:
        assert f.readline() == "line 0\n"
        mark = f.tell()
        f.read(50000)
        f.seek(mark)
        assert f.readline() == "line 1\n"
        f.seek(0)
        assert f.read() == text


def test_what_seeking_refuses(tmp_path):
    (tmp_path / "f.tov").write_bytes(tovra.compress(DATA))
    with tovra.open(tmp_path / "f.tov") as f:
        f.read(10)
        for offset, whence, exception in [(-1, io.SEEK_SET, ValueError), (-11, io.SEEK_CUR, ValueError),
                                          (0, 3, ValueError), (1.5, io.SEEK_SET, TypeError)]:
            with pytest.raises(exception):
                f.seek(offset, whence)
        assert f.tell() == 10 and f.read(5) == DATA[10:15]
    # A source that cannot seek goes forward by reading, and no further.
    with tovra.open(_Unseekable(tovra.compress(DATA)), "rb") as f:
        assert not f.seekable()
        assert f.seek(1000) == 1000 and f.read(10) == DATA[1000:1010]
        with pytest.raises(io.UnsupportedOperation):
            f.seek(0)
        assert f.read(10) == DATA[1010:1020]


def test_seeking_back_in_a_cut_stream_fails_as_reading_does(tmp_path):
    (tmp_path / "cut.tov").write_bytes(cut_inside_token(tovra.compress(DATA)))
    with tovra.open(tmp_path / "cut.tov") as f:
        assert f.seek(1000) == 1000
        with pytest.raises(tovra.TovraError):
            f.seek(0, io.SEEK_END)


def test_readlines_and_iteration_count_the_lines():
    with tovra.open(io.BytesIO(tovra.compress(DATA))) as f:
        assert f.readlines() == DATA.splitlines(keepends=True)


class _Unseekable:
    """A file object that only reads or only writes, as a pipe is."""

    def __init__(self, data=b""):
        self._in = io.BytesIO(data)
        self.written = bytearray()

    def read(self, size=-1):
        return self._in.read(size)

    def write(self, data):
        self.written += data
        return len(data)


def test_a_source_that_cannot_seek_is_read_to_its_end():
    with tovra.open(_Unseekable(tovra.compress(DATA)), "rb") as f:
        assert f.read() == DATA


def test_a_source_that_cannot_seek_and_is_cut_short():
    with tovra.open(_Unseekable(cut_inside_token(tovra.compress(DATA))), "rb") as f:
        with pytest.raises(tovra.TovraError) as raised:
            f.read()
    assert raised.value.status == "TOVRA_ERROR_TRUNCATED"


def test_a_target_that_cannot_seek_is_refused_unless_in_order():
    target = _Unseekable()
    with pytest.raises(io.UnsupportedOperation, match="in_order=True"):
        tovra.open(target, "wb")
    assert target.written == b""
    with tovra.open(target, "wb", 1, in_order=True) as f:
        _write_in_pieces(f, DATA, [1000, 100000])
    assert bytes(target.written) == tovra.compress(DATA, 1)


def test_a_pipe_is_refused_and_taken_in_order():
    read_end, write_end = os.pipe()
    with open(write_end, "wb") as pipe, open(read_end, "rb") as back:
        with pytest.raises(io.UnsupportedOperation):
            tovra.open(pipe, "wb")
        with tovra.open(pipe, "wb", in_order=True) as f:
            f.write(b"through a pipe " * 100)
        pipe.close()
        assert back.read() == tovra.compress(b"through a pipe " * 100)


def test_a_file_opened_for_appending_is_refused(tmp_path):
    # Writes to it land at its end, wherever it was sought to.
    (tmp_path / "log").write_bytes(b"start")
    with open(tmp_path / "log", "ab") as log:
        with pytest.raises(io.UnsupportedOperation):
            tovra.open(log, "wb")
    fd = os.open(tmp_path / "log", os.O_WRONLY | os.O_APPEND)
    with open(fd, "wb", closefd=True) as log:
        with pytest.raises(io.UnsupportedOperation):
            tovra.open(log, "wb")
    assert (tmp_path / "log").read_bytes() == b"start"


def test_a_stream_cut_inside_a_token_is_refused_when_read(tmp_path):
    (tmp_path / "cut.tov").write_bytes(cut_inside_token(tovra.compress(DATA)))
    with tovra.open(tmp_path / "cut.tov") as f:
        with pytest.raises(tovra.TovraError) as raised:
            while f.read(65536):
                pass
    assert raised.value.status == "TOVRA_ERROR_TRUNCATED"


def test_text_mode_both_ways(tmp_path):
    text = "línea uno\nline two\r\nthird\n" * 1000
    with tovra.open(tmp_path / "t.tov", "wt", encoding="utf-8", newline="") as f:
        f.write(text)
    assert tovra.decompress((tmp_path / "t.tov").read_bytes()) == text.encode()
    with tovra.open(tmp_path / "t.tov", "rt", encoding="utf-8", newline="") as f:
        assert f.read() == text
    with tovra.open(tmp_path / "t.tov", "rt", encoding="utf-8") as f:
        assert f.readline() == "línea uno\n"


def test_exclusive_creation(tmp_path):
    with tovra.open(tmp_path / "f.tov", "xb") as f:
        f.write(b"x")
    with pytest.raises(FileExistsError):
        tovra.open(tmp_path / "f.tov", "x")


def test_what_a_file_object_of_each_mode_refuses(tmp_path):
    (tmp_path / "f.tov").write_bytes(tovra.compress(b"data"))
    reader = tovra.open(tmp_path / "f.tov", "rb")
    assert reader.readable() and not reader.writable() and reader.seekable()
    with pytest.raises(io.UnsupportedOperation):
        reader.write(b"x")
    reader.close()
    writer = tovra.open(io.BytesIO(), "wb")
    assert writer.writable() and not writer.readable() and not writer.seekable()
    with pytest.raises(io.UnsupportedOperation):
        writer.read()
    with pytest.raises(io.UnsupportedOperation):
        writer.seek(0)
    with pytest.raises(TypeError):
        writer.write("text")
    writer.close()
    for f in (reader, writer):
        assert f.closed
        f.close()  # again: nothing
        for call in (f.read, lambda: f.write(b"x"), f.tell, f.readable, lambda: iter(f)):
            with pytest.raises(ValueError):
                call()


def test_a_reader_closed_early_or_dropped_ends_its_thread():
    stream = tovra.compress(DATA)
    for _ in range(50):
        f = tovra.open(io.BytesIO(stream))
        assert f.read(10) == DATA[:10]
        f.close()
        g = tovra.open(io.BytesIO(stream))
        g.read(1)
        del g
        w = tovra.open(io.BytesIO(), "wb")
        w.write(DATA[:300000])
        del w  # closed when collected, as any file object


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
def test_a_forked_child_cannot_use_its_parents_stream():
    # The stream's threads are not in the child; the child is told so, and
    # lets go of the object without touching it.
    target = io.BytesIO()
    f = tovra.open(target, "wb", threads=2)
    f.write(DATA[:1000])
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            f.write(DATA)
        except RuntimeError:
            status = 0
        f._compressor = None
        os._exit(status)
    assert os.waitpid(pid, 0)[1] == 0
    f.write(DATA[1000:])
    f.close()
    assert target.getvalue() == tovra.compress(DATA)


def test_names_and_modes_of_file_objects(tmp_path):
    with tovra.open(tmp_path / "f.tov", "w") as f:
        assert f.name == str(tmp_path / "f.tov") and f.mode == "wb"
    with tovra.open(tmp_path / "f.tov", "r") as f:
        assert f.mode == "rb"
        assert f.fileno() >= 0


def test_several_threads_writing_one_file_object_lose_nothing():
    import threading

    def write_records(f, k):
        for i in range(3000):
            f.write(b"%d:%d:%s\n" % (k, i, DATA[i : i + 300 * (i % 5)].replace(b"\n", b" ")))

    target = io.BytesIO()
    with tovra.open(target, "wb") as f:
        threads = [threading.Thread(target=write_records, args=(f, k)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    expected = io.BytesIO()
    for k in range(4):
        write_records(expected, k)
    back = tovra.decompress(target.getvalue())
    assert sorted(back.splitlines()) == sorted(expected.getvalue().splitlines())


_BOUNDED = textwrap.dedent(
    """
    import hashlib, os, sys
    import tovra

    def peak():
        # The process's own high-water mark (ru_maxrss would count the
        # parent's, from before the program was started).
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024

    block = bytes(range(256)) * 16 + sys.stdin.buffer.read()
    total = 200 << 20
    path = sys.argv[1]
    written = hashlib.sha256()
    start = peak()
    with tovra.open(path, "wb", 1) as f:
        done = 0
        while done < total:
            piece = block[done % 4093:] + done.to_bytes(8, "little")
            f.write(piece)
            written.update(piece)
            done += len(piece)
    after_writing = peak()
    read = hashlib.sha256()
    with tovra.open(path, "rb") as f:
        while piece := f.read(1 << 20):
            read.update(piece)
    after_reading = peak()
    assert read.digest() == written.digest()
    print(done, os.path.getsize(path), start, after_writing, after_reading)
    """
)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="the high-water mark is read from /proc")
def test_two_hundred_megabytes_each_way_in_bounded_memory(tmp_path, run_python):
    result = run_python("-c", _BOUNDED, str(tmp_path / "big.tov"), input=corpus("text", 1 << 20))
    assert result.returncode == 0, result.stderr.decode()
    done, size, start, after_writing, after_reading = map(int, result.stdout.split())
    print(f"{done} bytes through a {size}-byte stream: peak memory {start >> 20} MiB before, "
          f"{after_writing >> 20} MiB after writing, {after_reading >> 20} MiB after reading", file=sys.stderr)
    assert done >= 200 << 20
    # Neither way holds the data, nor the stream: a few megabytes of buffers.
    assert after_writing - start < 48 << 20
    assert after_reading - start < 48 << 20


class _FailingTarget(io.BytesIO):
    """A seekable target whose writes fail once `room` bytes are written, as
    a full disk's do, or whose going back to the header fails."""

    def __init__(self, room=None, seek_fails=False):
        super().__init__()
        self.room = room
        self.seek_fails = seek_fails
        self.raised = []

    def write(self, data):
        if self.room is not None and self.tell() + len(data) > self.room:
            self.raised.append(OSError(28, "No space left on device"))
            raise self.raised[-1]
        return super().write(data)

    def seek(self, *args):
        if self.seek_fails and self.tell() > 4:
            self.raised.append(OSError(5, "Input/output error"))
            raise self.raised[-1]
        return super().seek(*args)


@pytest.mark.parametrize("target", ["full while writing", "full at the end", "going back fails"])
def test_a_failed_write_raises_the_first_failure_not_a_later_one(target):
    room = {"full while writing": 100000, "full at the end": len(tovra.compress(DATA)) - 10}.get(target)
    sink = _FailingTarget(room, seek_fails=target == "going back fails")
    with pytest.raises(OSError) as raised:
        with tovra.open(sink, "wb", 2) as f:
            for piece in range(0, len(DATA), 50000):
                f.write(DATA[piece : piece + 50000])
    assert raised.value is sink.raised[0], raised.value
    # The stream is left as it was cut: its header still reads as none.
    assert sink.getvalue()[:4] == b"\xff\xff\xff\xff"
    assert f.closed


def test_after_a_failed_write_every_call_raises_that_failure():
    sink = _FailingTarget(50000)
    f = tovra.open(sink, "wb", 0)
    with pytest.raises(OSError) as first:
        f.write(DATA)
    with pytest.raises(OSError) as again:
        f.write(b"more")
    with pytest.raises(OSError) as at_close:
        f.close()
    assert first.value is again.value is at_close.value
    assert f.closed
    f.close()  # closed now: nothing more


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_a_full_disk_by_name(tmp_path):
    with pytest.raises(OSError) as raised:
        with tovra.open("/dev/full", "wb") as f:
            f.write(DATA)
    assert raised.value.errno == 28 and not isinstance(raised.value, ValueError)


def test_data_past_the_formats_limit_raises_the_librarys_failure():
    # Level 0's stream passes the format's limit with its data: 1 GiB 2
    # times over, from one piece written again and again.
    piece = bytes(range(256)) * (1 << 18)  # 64 MiB
    with pytest.raises(tovra.TovraError) as raised:
        with open(os.devnull, "wb") as null, tovra.open(null, "wb", 0) as f:
            for _ in range(40):
                f.write(piece)
    assert raised.value.status == "TOVRA_ERROR_TOO_LARGE"
