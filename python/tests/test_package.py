"""The package as a user's tools see it: its names documented, its stub and
py.typed beside the module, and the stub saying what the module does."""

import ast
import inspect
import os
import pathlib
import shutil
import subprocess

import pytest

import tovra
from tovra import _tovra

PACKAGE = pathlib.Path(tovra.__file__).parent


def _stub():
    return ast.parse((PACKAGE / "__init__.pyi").read_text())


def test_the_stub_and_py_typed_lie_beside_the_module():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "__init__.pyi").is_file()
    assert pathlib.Path(_tovra.__file__).parent == PACKAGE


def test_every_name_has_a_docstring():
    assert tovra.__doc__ and "OPTIMAL" in tovra.__doc__
    names = [n for n in tovra.__all__ if n not in ("OPTIMAL", "__version__")]
    for name in names:
        assert inspect.getdoc(getattr(tovra, name)), name
    for name, member in inspect.getmembers(tovra.TovraFile):
        if not name.startswith("_") and callable(member) and name in vars(tovra.TovraFile):
            assert inspect.getdoc(member), f"TovraFile.{name}"
    for kind, names in ((tovra.Compressor, ("compress", "flush", "header")),
                        (tovra.Decompressor, ("decompress", "flush", "eof", "unused_data", "needs_input"))):
        assert inspect.getdoc(kind)
        for name in names:
            assert inspect.getdoc(getattr(kind, name)), f"{kind.__name__}.{name}"


def test_the_stub_names_what_the_package_has():
    stub = _stub()
    defined = set()
    for node in stub.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            defined.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            defined.add(node.target.id)
    assert set(tovra.__all__) <= defined
    assert {n for n in defined if not n.startswith("_")} <= set(tovra.__all__)


def test_the_stubs_signatures_are_the_functions():
    for node in _stub().body:
        if not isinstance(node, ast.FunctionDef) or node.decorator_list:
            continue
        runtime = inspect.signature(getattr(tovra, node.name))
        names = [a.arg for a in node.args.args]
        assert names == list(runtime.parameters), node.name
        defaults = [ast.literal_eval(d) for d in node.args.defaults]
        assert defaults == [p.default for p in runtime.parameters.values() if p.default is not p.empty], node.name


def test_open_and_tovra_file_take_what_the_stub_says():
    stub = {n.name: n for n in _stub().body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    init = next(n for n in stub["TovraFile"].body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
    runtime = inspect.signature(tovra.TovraFile.__init__)
    assert [a.arg for a in init.args.args + init.args.kwonlyargs] == list(runtime.parameters)
    open_stub = next(n for n in _stub().body if isinstance(n, ast.FunctionDef) and n.name == "open")
    assert [a.arg for a in open_stub.args.args + open_stub.args.kwonlyargs] == list(
        inspect.signature(tovra.open).parameters)


_TYPED_USE = '''
import io
import tovra

data: bytes = tovra.compress(b"abc", level=tovra.OPTIMAL, threads=0)
back: bytes = tovra.decompress(memoryview(data))
size: int = tovra.decompressed_size(bytearray(data))
levels: frozenset[int] = tovra.stream_levels(data)
tovra.compress_file("a", b"b", 2)
with tovra.open("x.tov", "wb", 2, threads=1, in_order=True) as f:
    written: int = f.write(b"x")
with tovra.open(io.BytesIO(data)) as g:
    line: bytes = g.readline()
with tovra.open("x.tov", "rt", encoding="utf-8") as t:
    text: str = t.read()
with tovra.open("x.tov", "wt") as w:
    w.write("text")
with tovra.open("x.tov", "rt") as r:
    lines: list[str] = r.readlines()
some_mode: str = "rb"
either: tovra.TovraFile | io.TextIOWrapper = tovra.open("x.tov", some_mode)
try:
    pass
except tovra.TovraError as e:
    status: str | None = e.status
c = tovra.Compressor(2, threads=0, in_order=False)
made: bytes = c.compress(b"abc") + c.flush()
header: bytes | None = c.header
d = tovra.Decompressor(ignore_header=False)
part: bytes = d.decompress(bytearray(data), max_length=100) + d.flush()
done: bool = d.eof and not d.needs_input
rest: bytes = d.unused_data
with tovra.open("x.tov") as s:
    where: int = s.seek(10, io.SEEK_CUR)
'''

_MISUSE = '''
import tovra
tovra.compress("text")
wrong: str = tovra.decompress(b"")
tovra.open("a", "rb", level="2")
text: str = tovra.open("a", "rb").read()
binary: bytes = tovra.open("a", "rt").read()
'''


@pytest.mark.skipif(shutil.which("mypy") is None, reason="no mypy (Debian: mypy)")
def test_a_type_checker_takes_the_stub(tmp_path):
    def check(source):
        (tmp_path / "use.py").write_text(source)
        env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
        return subprocess.run(["mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                               str(tmp_path / "use.py")], capture_output=True, text=True, env=env)

    good = check(_TYPED_USE)
    assert good.returncode == 0, good.stdout
    bad = check(_MISUSE)
    assert bad.returncode == 1
    assert [line.split(":")[1] for line in bad.stdout.splitlines() if ": error:" in line] == ["3", "4", "5", "6", "7"]
