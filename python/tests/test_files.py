"""compress_file and decompress_file: the program's saves, from Python."""

import os
import pathlib
import signal
import stat
import threading

import pytest

import tovra
from conftest import LEVELS, corpus, cut_inside_token


def _entries(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir())


@pytest.mark.parametrize("level", LEVELS + (tovra.OPTIMAL,))
def test_files_hold_the_streams_and_come_back(tmp_path, level):
    data = corpus("executable", 300000)
    (tmp_path / "in").write_bytes(data)
    tovra.compress_file(tmp_path / "in", tmp_path / "in.tov", level)
    assert (tmp_path / "in.tov").read_bytes() == tovra.compress(data, level)
    tovra.decompress_file(tmp_path / "in.tov", tmp_path / "back")
    assert (tmp_path / "back").read_bytes() == data
    assert _entries(tmp_path) == ["back", "in", "in.tov"]


@pytest.mark.parametrize("kind", [str, bytes, pathlib.Path])
def test_names_of_every_kind(tmp_path, kind):
    data = corpus("text", 5000)
    (tmp_path / "in").write_bytes(data)
    name = {str: str, bytes: os.fsencode, pathlib.Path: pathlib.Path}[kind]
    tovra.compress_file(name(str(tmp_path / "in")), name(str(tmp_path / "out")), level=1, threads=2)
    assert (tmp_path / "out").read_bytes() == tovra.compress(data, 1)


def test_an_empty_file(tmp_path):
    (tmp_path / "in").write_bytes(b"")
    tovra.compress_file(tmp_path / "in", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == bytes(4)
    tovra.decompress_file(tmp_path / "out", tmp_path / "back")
    assert (tmp_path / "back").read_bytes() == b""


def test_a_file_onto_itself(tmp_path):
    data = corpus("xml", 200000)
    path = tmp_path / "f"
    path.write_bytes(data)
    tovra.compress_file(path, path)
    assert path.read_bytes() == tovra.compress(data)
    tovra.decompress_file(path, path)
    assert path.read_bytes() == data
    assert _entries(tmp_path) == ["f"]


def test_a_file_with_threads(tmp_path):
    data = corpus("text", 3 << 20)
    (tmp_path / "in").write_bytes(data)
    tovra.compress_file(tmp_path / "in", tmp_path / "out", 2, threads=4)
    assert (tmp_path / "out").read_bytes() == tovra.compress(data)


def test_an_existing_output_is_replaced_keeping_its_permissions(tmp_path):
    (tmp_path / "in").write_bytes(b"new content " * 100)
    out = tmp_path / "out"
    out.write_bytes(b"old")
    out.chmod(0o640)
    tovra.compress_file(tmp_path / "in", out)
    assert tovra.decompress(out.read_bytes()) == b"new content " * 100
    assert stat.S_IMODE(out.stat().st_mode) == 0o640


def test_a_new_output_has_the_usual_mode(tmp_path):
    (tmp_path / "in").write_bytes(b"x")
    old = os.umask(0o027)
    try:
        tovra.compress_file(tmp_path / "in", tmp_path / "out")
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "out").stat().st_mode) == 0o640


def test_a_cut_stream_leaves_the_output_as_it_was(tmp_path):
    stream = tovra.compress(corpus("text", 100000))
    (tmp_path / "cut.tov").write_bytes(cut_inside_token(stream))
    (tmp_path / "out").write_bytes(b"precious")
    with pytest.raises(tovra.TovraError) as raised:
        tovra.decompress_file(tmp_path / "cut.tov", tmp_path / "out")
    assert raised.value.status == "TOVRA_ERROR_TRUNCATED"
    assert (tmp_path / "out").read_bytes() == b"precious"
    assert _entries(tmp_path) == ["cut.tov", "out"]


def _no_folder(tmp_path):
    return tmp_path / "no-such-folder" / "out"


_FAILURES = [
    # what, src, dst, exception, which name it carries
    ("a missing input", lambda t: t / "missing", lambda t: t / "out", FileNotFoundError, "src"),
    ("a folder as input", lambda t: t, lambda t: t / "out", IsADirectoryError, "src"),
    ("an output in no folder", lambda t: t / "in", _no_folder, FileNotFoundError, "dst"),
    ("a folder as output", lambda t: t / "in", lambda t: t, IsADirectoryError, "dst"),
]


@pytest.mark.parametrize("what,src,dst,exception,carried", _FAILURES, ids=[f[0] for f in _FAILURES])
@pytest.mark.parametrize("call", [tovra.compress_file, tovra.decompress_file], ids=["compress", "decompress"])
def test_files_that_cannot_be_had(tmp_path, call, what, src, dst, exception, carried):
    (tmp_path / "in").write_bytes(tovra.compress(b"data"))
    names = {"src": src(tmp_path), "dst": dst(tmp_path)}
    with pytest.raises(exception) as raised:
        call(names["src"], names["dst"])
    assert raised.value.filename == names[carried]
    assert _entries(tmp_path) == ["in"]


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads and writes everything")
def test_files_the_user_may_not_touch(tmp_path):
    (tmp_path / "in").write_bytes(b"data")
    (tmp_path / "in").chmod(0)
    with pytest.raises(PermissionError):
        tovra.compress_file(tmp_path / "in", tmp_path / "out")
    (tmp_path / "in").chmod(0o600)
    shut = tmp_path / "shut"
    shut.mkdir(mode=0o500)
    with pytest.raises(PermissionError):
        tovra.compress_file(tmp_path / "in", shut / "out")


def test_names_are_taken_exactly(tmp_path):
    # The program finds NOTES.TXT for notes.txt; a caller's names mean what
    # the system takes them to mean.
    (tmp_path / "NOTES.TXT").write_bytes(b"upper")
    with pytest.raises(FileNotFoundError):
        tovra.compress_file(tmp_path / "notes.txt", tmp_path / "out")
    (tmp_path / "notes").write_bytes(b"lower")
    (tmp_path / "OUT").write_bytes(b"left alone")
    tovra.compress_file(tmp_path / "notes", tmp_path / "out")
    assert (tmp_path / "OUT").read_bytes() == b"left alone"
    assert tovra.decompress((tmp_path / "out").read_bytes()) == b"lower"


def test_a_pipe_as_output_gets_the_stream_in_order(tmp_path):
    data = corpus("text", 500000)
    (tmp_path / "in").write_bytes(data)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    tovra.compress_file(tmp_path / "in", fifo)
    reader.join()
    assert got == [tovra.compress(data)]


def test_ctrl_c_is_still_pythons_after_a_save(tmp_path):
    (tmp_path / "in").write_bytes(b"data")
    tovra.compress_file(tmp_path / "in", tmp_path / "out")
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        signal.sigtimedwait([], 0)  # a point at which the handler runs, if not before


def test_saves_on_many_threads_at_once_leave_nothing_behind(tmp_path):
    data = {i: corpus("text", 100000 + 1000 * i) for i in range(8)}
    for i, d in data.items():
        (tmp_path / f"in{i}").write_bytes(d)
    (tmp_path / "cut.tov").write_bytes(cut_inside_token(tovra.compress(corpus("xml", 100000))))
    failures = []

    def work(i):
        for round in range(5):
            tovra.compress_file(tmp_path / f"in{i}", tmp_path / f"out{i}", i % 4)
            try:
                tovra.decompress_file(tmp_path / "cut.tov", tmp_path / f"cut{i}")
            except tovra.TovraError as e:
                failures.append(e.status)

    threads = [threading.Thread(target=work, args=(i,)) for i in data]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == ["TOVRA_ERROR_TRUNCATED"] * 40
    for i, d in data.items():
        assert (tmp_path / f"out{i}").read_bytes() == tovra.compress(d, i % 4)
    assert _entries(tmp_path) == sorted(["cut.tov"] + [f"in{i}" for i in data] + [f"out{i}" for i in data])
