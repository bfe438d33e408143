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
