"""The package as a user's tools see it: its names documented, its stub and
py.typed beside the module, and the stub saying what the module does."""

import ast
import inspect
import pathlib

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
    for kind in (_tovra.Compressor, _tovra.Decompressor):
        assert inspect.getdoc(kind)
        for name in ("flush",):
            assert inspect.getdoc(getattr(kind, name))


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
