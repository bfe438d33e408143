"""What the module's saves leave when the process is killed or signalled,
and which file they replace: as the program's saves, from Python."""

import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import tovra

_PENDING = b"\xff\xff\xff\xff"


def _python(script, **kwargs):
    """A child interpreter running script, with the module on its path."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], **kwargs)


def _temporaries(folder):
    return sorted(p for p in pathlib.Path(folder).iterdir() if p.name.startswith(".tovra"))


def _wait_for(condition, seconds=60):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        found = condition()
        if found:
            return found
        time.sleep(0.001)
    return None


def _expect_cut_short(stream):
    assert stream[:4] == _PENDING
    with pytest.raises(tovra.TovraError) as raised:
        tovra.decompress(stream)
    assert raised.value.status == "TOVRA_ERROR_TRUNCATED"


def test_a_writer_killed_before_close_leaves_a_stream_cut_short(tmp_path):
    path = tmp_path / "x.tov"
    child = _python(
        f"""
        import os, random, signal, tovra
        data = random.Random(5).randbytes(4 << 20)
        with tovra.open({str(path)!r}, "wb", level=0) as f:
            f.write(data)
            f.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        """
    )
    assert child.wait(60) == -signal.SIGKILL
    stream = path.read_bytes()
    assert len(stream) > 1 << 20  # the payload was on its way
    _expect_cut_short(stream)


def test_a_save_killed_part_way_leaves_a_stream_cut_short(tmp_path):
    data = os.urandom(48 << 20)
    (tmp_path / "big").write_bytes(data)
    child = _python(f"import tovra; tovra.compress_file({str(tmp_path / 'big')!r}, {str(tmp_path / 'out')!r}, 0)")
    try:
        temporary = _wait_for(
            lambda: next((p for p in _temporaries(tmp_path) if p.stat().st_size > 8 << 20), None)
        )
        assert temporary is not None, "the save was not caught in time"
        child.send_signal(signal.SIGKILL)
    finally:
        child.wait(60)
    assert not (tmp_path / "out").exists()
    _expect_cut_short(temporary.read_bytes())


def test_a_file_that_standard_error_appends_to_is_replaced_whole(tmp_path):
    data = b"".join(b"line %d\n" % i for i in range(20000))
    path = tmp_path / "plog"
    path.write_bytes(data)
    with open(path, "ab") as errors:
        child = _python(f"import tovra; tovra.compress_file({str(path)!r}, {str(path)!r})", stderr=errors)
        assert child.wait(60) == 0
    assert path.read_bytes() == tovra.compress(data)
    assert _temporaries(tmp_path) == []


def test_a_signal_removes_the_temporary_files_of_many_saves_at_once(tmp_path):
    saves = 100
    # More at once than a fixed table of 64 would hold, whatever the
    # machine's load lets run together.
    at_once = 72
    # Slow to compress at the optimal level (four letters at random), and
    # let go at once, so that the saves are under way together.
    child = _python(
        f"""
        import pathlib, random, threading, tovra
        folder = pathlib.Path({str(tmp_path)!r})
        data = bytes(random.Random(1).choices(b"acgt", k=4 << 20))
        for i in range({saves}):
            (folder / f"in{{i}}").write_bytes(data)
        together = threading.Barrier({saves})
        def save(i):
            together.wait()
            tovra.compress_file(folder / f"in{{i}}", folder / f"out{{i}}", tovra.OPTIMAL)
        threads = [threading.Thread(target=save, args=(i,)) for i in range({saves})]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        """
    )
    try:
        assert _wait_for(lambda: len(_temporaries(tmp_path)) >= at_once), "the saves were not caught at once"
        child.send_signal(signal.SIGTERM)
    finally:
        status = child.wait(120)
    assert status == -signal.SIGTERM
    assert [(p.name, p.stat().st_size) for p in _temporaries(tmp_path)] == []
    # A save that ended before the signal left its whole result.
    made = [p for p in tmp_path.iterdir() if p.name.startswith("out")]
    data = (tmp_path / "in0").read_bytes()
    assert all(tovra.decompress(p.read_bytes()) == data for p in made)
