"""python3 -m tovra: its sub-commands through pipes and files, and its
failures."""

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
