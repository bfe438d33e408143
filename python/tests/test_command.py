"""python3 -m tovra: its sub-commands through pipes and files, and its
failures."""

import os
import subprocess
import sys

import pytest

import tovra
from conftest import corpus, cut_inside_token

DATA = corpus("text", 400000)


def tovra_command(*args, **kwargs):
    if "stdout" not in kwargs:
        kwargs.setdefault("capture_output", True)
    return subprocess.run([sys.executable, "-m", "tovra", *map(str, args)], **kwargs)


@pytest.mark.parametrize(
    "options,level",
    [([], 2), (["--level", "0"], 0), (["-l", "3"], 3), (["--optimal"], tovra.OPTIMAL), (["--threads", "0"], 2)],
)
def test_compress_from_a_pipe_to_a_pipe(options, level):
    result = tovra_command("compress", *options, input=DATA)
    assert result.returncode == 0, result.stderr
    assert result.stdout == tovra.compress(DATA, level)


def test_compress_to_a_redirected_output(tmp_path):
    (tmp_path / "in").write_bytes(DATA)
    with open(tmp_path / "out", "wb") as out:
        result = tovra_command("compress", "-l", "1", tmp_path / "in", stdout=out, stderr=subprocess.PIPE)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out").read_bytes() == tovra.compress(DATA, 1)


@pytest.mark.parametrize("source", ["file", "standard input"])
def test_compress_to_a_named_output(tmp_path, source):
    (tmp_path / "in").write_bytes(DATA)
    (tmp_path / "out").write_bytes(b"old")
    if source == "file":
        result = tovra_command("compress", "-o", tmp_path / "out", tmp_path / "in")
    else:
        result = tovra_command("compress", "-o", tmp_path / "out", "-", input=DATA)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b""
    assert (tmp_path / "out").read_bytes() == tovra.compress(DATA)


def test_decompress_every_way(tmp_path):
    stream = tovra.compress(DATA, 3)
    (tmp_path / "s.tov").write_bytes(stream)
    assert tovra_command("decompress", input=stream).stdout == DATA
    assert tovra_command("decompress", "-", input=stream).stdout == DATA
    assert tovra_command("decompress", tmp_path / "s.tov").stdout == DATA
    assert tovra_command("decompress", "-o", tmp_path / "back", tmp_path / "s.tov").returncode == 0
    assert (tmp_path / "back").read_bytes() == DATA
    assert tovra_command("decompress", "-o", tmp_path / "back2", input=stream).returncode == 0
    assert (tmp_path / "back2").read_bytes() == DATA


def test_levels_names_each_streams_levels(tmp_path):
    for level in range(4):
        (tmp_path / f"l{level}.tov").write_bytes(tovra.compress(DATA, level))
    other = tovra.compress(DATA)
    (tmp_path / "other.tov").write_bytes(len(DATA).to_bytes(4, "little") + other[4:])
    names = [tmp_path / f"l{level}.tov" for level in range(4)] + [tmp_path / "other.tov"]
    result = tovra_command("levels", *names)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines == [f"{name}: {' '.join(map(str, sorted(tovra.stream_levels(name.read_bytes()))))}"
                     for name in names[:4]] + [f"{names[4]}: none"]
    assert tovra_command("levels", input=tovra.compress(DATA, 0)).stdout == b"-: 0\n"


def test_failures_are_reported_with_status_1(tmp_path):
    (tmp_path / "cut.tov").write_bytes(cut_inside_token(tovra.compress(DATA)))
    (tmp_path / "good.tov").write_bytes(tovra.compress(b"good"))
    cases = [
        (["decompress", tmp_path / "cut.tov"], "TOVRA_ERROR_TRUNCATED"),
        (["decompress", "-o", tmp_path / "out", tmp_path / "cut.tov"], "TOVRA_ERROR_TRUNCATED"),
        (["compress", tmp_path / "missing"], "No such file or directory"),
        (["compress", "-o", tmp_path / "out", tmp_path / "missing"], "No such file or directory"),
        (["levels", tmp_path / "cut.tov", tmp_path / "good.tov"], "TOVRA_ERROR_TRUNCATED"),
    ]
    for args, message in cases:
        result = tovra_command(*args)
        assert result.returncode == 1, args
        assert message in result.stderr.decode(), args
        assert "Traceback" not in result.stderr.decode(), args
    assert not (tmp_path / "out").exists()
    # The other streams are still named.
    assert tovra_command("levels", tmp_path / "cut.tov", tmp_path / "good.tov").stdout.decode().endswith(
        f"{tmp_path / 'good.tov'}: 0 1 2 3\n")


@pytest.mark.parametrize("args", [[], ["squash"], ["compress", "--level", "4"], ["compress", "--threads", "-1"],
                                  ["compress", "--level", "1", "--optimal"]])
def test_usage_errors_have_status_2(args):
    result = tovra_command(*args)
    assert result.returncode == 2
    assert b"usage:" in result.stderr


def test_a_reader_that_goes_away_is_not_an_error_to_report(tmp_path):
    (tmp_path / "big.tov").write_bytes(tovra.compress(DATA * 20))
    command = subprocess.Popen([sys.executable, "-m", "tovra", "decompress", tmp_path / "big.tov"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert command.stdout.read(100) == DATA[:100]
    command.stdout.close()
    assert command.wait() == 1
    assert command.stderr.read() == b""


def test_version():
    assert tovra_command("--version").stdout.decode().strip() == f"tovra {tovra.__version__}"


# ---- many files at once -------------------------------------------------------

from tovra.__main__ import default_output  # noqa: E402


@pytest.mark.parametrize(
    "name,decompress,expected",
    [
        ("notes.txt", False, "notes.txt"),  # in place
        ("notes.dec", False, "notes"),
        ("dir/NOTES.Dec", False, "dir/NOTES"),
        ("dir.x/notes", False, "dir.x/notes"),
        ("dir/.dec", False, "dir/"),  # no name left: refused when run
        ("notes", True, "notes.DEC"),
        ("notes.bin", True, "notes.DEC"),
        ("notes.DEC", True, "notes.DEC"),  # over itself
        ("dir.x/notes", True, "dir.x/notes.DEC"),
        ("notes.", True, "notes.DEC"),
        ("a.b.c", True, "a.b.DEC"),
    ],
)
def test_the_programs_default_names(name, decompress, expected):
    assert default_output(name, decompress) == expected


def _tree(root):
    """A folder of files of every size, one of them in a sub-folder."""
    files = {
        "a.txt": DATA[:100000],
        "b.bin": corpus("random", 5000),
        "empty": b"",
        "sub/c.txt": DATA[50000:],
        "sub/deeper/d.DEC": DATA[:3000],
    }
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    return files


@pytest.mark.parametrize("jobs", ["1", "4"])
def test_a_batch_saves_each_file_as_the_program_does(tmp_path, jobs):
    files = _tree(tmp_path / "t")
    (tmp_path / "alone.txt").write_bytes(DATA[:777])
    result = tovra_command("compress", "-l", "1", "-j", jobs, "-r", tmp_path / "t", tmp_path / "alone.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    compressed = {name: default_output(str(tmp_path / "t" / name), False) for name in files}
    for name, data in files.items():
        assert open(compressed[name], "rb").read() == tovra.compress(data, 1), name
    assert (tmp_path / "t/sub/deeper/d.DEC").read_bytes() == DATA[:3000]  # an input is never removed
    assert (tmp_path / "alone.txt").read_bytes() == tovra.compress(DATA[:777], 1)

    (tmp_path / "t/sub/deeper/d.DEC").unlink()
    result = tovra_command("decompress", "-r", "-j", jobs, tmp_path / "t", tmp_path / "alone.txt")
    assert (result.returncode, result.stderr) == (0, b"")
    for name, data in files.items():
        assert open(default_output(compressed[name], True), "rb").read() == data, name
    assert (tmp_path / "alone.DEC").read_bytes() == DATA[:777]


def test_a_batch_reports_each_failure_by_name_and_does_the_rest(tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "good.tov").write_bytes(tovra.compress(DATA))
    (tmp_path / "cut.tov").write_bytes(cut_inside_token(tovra.compress(DATA)))
    (tmp_path / "other.tov").write_bytes(tovra.compress(b"other"))
    (tmp_path / "one.a").write_bytes(tovra.compress(b"a"))
    (tmp_path / "one.b").write_bytes(tovra.compress(b"b"))
    names = ["good.tov", "cut.tov", "missing", "folder", "other.tov", "one.a", "one.b"]
    result = tovra_command("decompress", "-j", "3", *(tmp_path / n for n in names))
    assert result.returncode == 1
    report = result.stderr.decode().splitlines()
    assert len(report) == 5, report
    failed = {line.split(": ")[1]: line for line in report}
    assert "TOVRA_ERROR_TRUNCATED" in failed[str(tmp_path / "cut.tov")]
    assert "No such file" in failed[str(tmp_path / "missing")]
    assert "-r takes folders" in failed[str(tmp_path / "folder")]
    # Two streams that would be expanded to one name: neither is, whichever
    # came first.
    assert "one.DEC" in failed[str(tmp_path / "one.a")] and "one.DEC" in failed[str(tmp_path / "one.b")]
    assert not (tmp_path / "one.DEC").exists() and not (tmp_path / "cut.DEC").exists()
    assert (tmp_path / "good.DEC").read_bytes() == DATA
    assert (tmp_path / "other.DEC").read_bytes() == b"other"


def test_a_batch_takes_each_file_once_and_leaves_links_and_fifos(tmp_path):
    (tmp_path / "t").mkdir()
    (tmp_path / "t/f").write_bytes(DATA[:5000])
    (tmp_path / "outside").write_bytes(b"outside the folder")
    os.symlink(tmp_path / "outside", tmp_path / "t/link")
    os.mkfifo(tmp_path / "t/fifo")
    # Named twice and found in the folder: compressed once, not three times.
    result = tovra_command("compress", "-r", tmp_path / "t", tmp_path / "t/f", tmp_path / "t" / ".." / "t" / "f")
    assert (result.returncode, result.stderr) == (0, b"")
    assert (tmp_path / "t/f").read_bytes() == tovra.compress(DATA[:5000])
    assert (tmp_path / "outside").read_bytes() == b"outside the folder"
    assert os.path.islink(tmp_path / "t/link")


def test_a_result_over_another_input_of_the_batch_is_refused(tmp_path):
    # x.DEC.DEC is compressed to x.DEC, which is itself an input (to x).
    (tmp_path / "x.DEC.DEC").write_bytes(b"first")
    (tmp_path / "x.DEC").write_bytes(b"second")
    result = tovra_command("compress", tmp_path / "x.DEC.DEC", tmp_path / "x.DEC")
    assert result.returncode == 1
    assert str(tmp_path / "x.DEC.DEC") in result.stderr.decode()
    assert (tmp_path / "x.DEC").read_bytes() == b"second"
    assert (tmp_path / "x").read_bytes() == tovra.compress(b"second")


def test_names_that_would_drive_the_terminal_are_shown_harmless(tmp_path):
    (tmp_path / "t").mkdir()
    (tmp_path / "t" / "bad\x1b]0;owned\x07.tov").write_bytes(cut_inside_token(tovra.compress(DATA)))
    result = tovra_command("decompress", "-r", tmp_path / "t")
    assert result.returncode == 1
    assert b"\x1b" not in result.stderr and b"bad?]0;owned?.tov" in result.stderr


@pytest.mark.parametrize(
    "args",
    [["compress", "-o", "out", "a", "b"], ["decompress", "-r", "-o", "out", "a"], ["compress", "a", "-", "b"],
     ["compress", "a", "--bogus", "b"], ["levels", "a", "-j", "2"]],
)
def test_a_batch_misused_is_a_usage_error(args):
    result = tovra_command(*args)
    assert result.returncode == 2
    assert b"usage:" in result.stderr


def test_names_may_come_after_options_and_after_dashes(tmp_path):
    for name in ("a", "b", "-c"):
        (tmp_path / name).write_bytes(name.encode() * 100)
    result = tovra_command("compress", tmp_path / "a", "-j", "2", tmp_path / "b", "-q", "--", "-c", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, b"")
    for name in ("a", "b", "-c"):
        assert (tmp_path / name).read_bytes() == tovra.compress(name.encode() * 100)


def _on_a_terminal(args, cwd):
    """Runs python3 -m tovra with its standard error (and output) on a
    pseudo-terminal; returns its exit status and what it wrote there."""
    pty = pytest.importorskip("pty")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execv(sys.executable, [sys.executable, "-m", "tovra", *map(str, args)])
    out = b""
    while True:
        try:
            piece = os.read(fd, 4096)
        except OSError:
            break
        if not piece:
            break
        out += piece
    os.close(fd)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), out


def test_one_bar_for_the_whole_batch_on_a_terminal_only(tmp_path):
    _tree(tmp_path / "t")
    status, shown = _on_a_terminal(["compress", "-r", "t", "missing"], tmp_path)
    assert status == 1
    bar = b"Progress: [" + b" " * 50 + b"]\r\x1b[11C"
    # The failure, then the bar once, filled to its 50 stars.
    assert shown.count(b"Progress: [") == 1, shown
    assert shown.endswith(bar + b"*" * 50 + b"\r\n"), shown
    assert b"missing" in shown.split(bar)[0]
    (tmp_path / "t/sub/deeper/d.DEC").unlink()
    status, shown = _on_a_terminal(["decompress", "-q", "-r", "t"], tmp_path)
    assert (status, shown) == (0, b"")


def test_a_failure_during_the_bar_goes_under_it_and_the_bar_again(tmp_path):
    (tmp_path / "t").mkdir()
    (tmp_path / "t/a.tov").write_bytes(tovra.compress(DATA))
    (tmp_path / "t/b.tov").write_bytes(cut_inside_token(tovra.compress(DATA)))
    status, shown = _on_a_terminal(["decompress", "-j", "1", "-r", "t"], tmp_path)
    assert status == 1
    lines = shown.split(b"\r\n")
    assert lines[0] == b"Progress: [" + b" " * 50 + b"]\r\x1b[11C" + b"*" * 25
    assert lines[1].startswith(b"tovra: t/b.tov: ") and b"TOVRA_ERROR_TRUNCATED" in lines[1]
    assert lines[2] == b"Progress: [" + b" " * 50 + b"]\r\x1b[11C" + b"*" * 25 + b"*" * 25
    assert lines[3] == b""


def test_ctrl_c_finishes_the_files_under_way_and_leaves_the_rest(tmp_path):
    import signal
    import time

    (tmp_path / "t").mkdir()
    data = corpus("text", 1 << 20)
    for k in range(60):
        (tmp_path / "t" / f"{k:02}").write_bytes(data[k:])
    command = subprocess.Popen([sys.executable, "-m", "tovra", "compress", "--optimal", "-j", "2", "-r",
                                tmp_path / "t"], stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while all((tmp_path / "t" / f"{k:02}").stat().st_size == len(data) - k for k in range(60)):
        assert time.monotonic() < deadline
        time.sleep(0.01)
    command.send_signal(signal.SIGINT)
    assert command.wait() == 130
    assert b"interrupted" in command.stderr.read()
    done = 0
    for k in range(60):
        content = (tmp_path / "t" / f"{k:02}").read_bytes()
        if content != data[k:]:
            assert tovra.decompress(content) == data[k:]
            done += 1
    assert 0 < done < 60
    assert sorted(os.listdir(tmp_path / "t")) == [f"{k:02}" for k in range(60)]  # no temporary file left
