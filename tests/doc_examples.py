"""Builds and runs every code example of a Markdown page, so that none goes
stale: each fenced block whose language is c, cpp, python or sh.

    doc_examples.py --cc CC --cxx CXX --include DIR ... --library LIB
                    --tovra TOVRA [--pythonpath DIR] PAGE.md

A C or C++ example is a fragment: its #include lines and the definitions
that start at the left margin with `static` go before main(), the rest
into main(), after a prelude that defines the names examples use without
defining them (PRELUDES below). It is compiled with warnings as errors
(unused names aside), linked against the library, and run. A Python
example runs with the module on its path, a shell example with bash -e and
the program on PATH, each in a folder of its own that holds the files
FIXTURES makes. An example passes when it exits 0 and writes nothing to
standard error.

An example opts out with an HTML comment on the line before its fence,
giving the reason:

    <!-- example not run: builds the project itself -->
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

LANGUAGES = {"c": "c", "cpp": "cpp", "c++": "cpp", "python": "python", "sh": "sh", "bash": "sh", "shell": "sh"}
OPT_OUT = re.compile(r"^<!--\s*example not run:\s*(.*?)\s*-->$")

# A line of text, repeated into the bytes the examples compress.
LINE = "The river runs by the mill; the mill runs by the river.\\n"
TEXT = LINE.replace("\\n", "\n") * 200

PRELUDES = {
    "c": {
        "top": "#include <stddef.h>\n#include <stdint.h>\n#include <stdio.h>\n#include <stdlib.h>\n"
        "#include <string.h>\n#include <tovra.h>\n",
        # data and size: bytes to compress; in: a file holding them, in_size
        # its size; out, plain: empty scratch files, read and written.
        "main": "static unsigned char text[12000];\n"
        f"const char line[] = \"{LINE}\";\n"
        "size_t size = 0;\n"
        "while (size + sizeof line - 1 <= sizeof text) { memcpy(text + size, line, sizeof line - 1);\n"
        "  size += sizeof line - 1; }\n"
        "const unsigned char* data = text;\n"
        "FILE* in = tmpfile(); fwrite(data, 1, size, in); rewind(in); size_t in_size = size;\n"
        "FILE* out = tmpfile(); FILE* plain = tmpfile();\n"
        "(void)data; (void)in; (void)in_size; (void)out; (void)plain;\n",
    },
    "cpp": {
        "top": "#include <algorithm>\n#include <cstddef>\n#include <cstdint>\n#include <cstdio>\n"
        "#include <cstring>\n#include <string>\n#include <vector>\n#include <tovra.hpp>\n"
        # show(position, total): a plain function, for progress.
        "static void show(int32_t position, int32_t total) { (void)position; (void)total; }\n",
        # data and size: bytes to compress; read and write: a source over
        # them and a sink that keeps what it is given.
        "main": "std::string data;\n"
        f"while (data.size() < 12000) data += \"{LINE}\";\n"
        "const size_t size = data.size();\n"
        "size_t read_at = 0; std::vector<unsigned char> written;\n"
        "auto read = [&](void* buffer, size_t n) { n = std::min(n, data.size() - read_at);\n"
        "  std::memcpy(buffer, data.data() + read_at, n); read_at += n; return static_cast<ptrdiff_t>(n); };\n"
        "auto write = [&](const void* p, size_t n) {\n"
        "  written.insert(written.end(), static_cast<const unsigned char*>(p),\n"
        "                 static_cast<const unsigned char*>(p) + n); };\n"
        "(void)size; (void)read; (void)write;\n",
    },
}

WARNINGS = ["-Wall", "-Wextra", "-Werror", "-Wno-unused-variable", "-Wno-unused-but-set-variable",
            "-Wno-unused-parameter"]


def examples(page):
    """(line, language, code, reason it is not run or None) of each code block."""
    lines = page.read_text(encoding="utf-8").splitlines()
    found = []
    i = 0
    while i < len(lines):
        fence = re.match(r"^```\s*([\w+]*)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and not re.match(r"^```\s*$", lines[i]):
            body.append(lines[i])
            i += 1
        i += 1
        language = LANGUAGES.get(fence.group(1).lower())
        before = next((lines[j].strip() for j in range(start - 1, -1, -1) if lines[j].strip()), "")
        opt_out = OPT_OUT.match(before)
        if language is None:
            if opt_out:
                raise SystemExit(f"{page}:{start + 1}: 'example not run' before a block that is not run anyway")
            continue
        reason = opt_out.group(1) if opt_out else None
        if opt_out and not reason:
            raise SystemExit(f"{page}:{start + 1}: an example that is not run says why")
        found.append((start + 1, language, "\n".join(body) + "\n", reason))
    return found


def split_fragment(code):
    """A C or C++ fragment's file-scope part and main()'s part."""
    top, body = [], []
    depth = None  # within a definition at file scope: its brace depth
    for line in code.splitlines():
        if depth is not None or line.startswith("#include") or line.startswith("static "):
            top.append(line)
            if not line.startswith("#include"):
                depth = (depth or 0) + line.count("{") - line.count("}")
                if depth <= 0 and (line.rstrip().endswith("}") or line.rstrip().endswith(";")):
                    depth = None
            continue
        body.append(line)
    return "\n".join(top) + "\n", "\n".join(body) + "\n"


def run(command, folder, env=None):
    try:
        done = subprocess.run(command, cwd=folder, env=env, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return f"timed out: {' '.join(map(str, command))}"
    if done.returncode != 0 or done.stderr:
        out = (done.stdout + done.stderr).decode(errors="replace")
        return f"{' '.join(map(str, command))}: exit {done.returncode}\n{out}"
    return None


def build_and_run(language, code, folder, args):
    prelude = PRELUDES[language]
    top, body = split_fragment(code)
    program = (prelude["top"] + top + "int main(void) {\n" + prelude["main"] + body + "return 0;\n}\n"
               if language == "c"
               else prelude["top"] + top + "int main() {\n" + prelude["main"] + body + "return 0;\n}\n")
    source = folder / ("example.c" if language == "c" else "example.cpp")
    source.write_text(program, encoding="utf-8")
    compiler = [args.cc, "-std=c99", "-D_POSIX_C_SOURCE=200809L"] if language == "c" else [args.cxx, "-std=c++17"]
    library = pathlib.Path(args.library)
    includes = [f"-I{d}" for d in args.include]
    failure = run(compiler + WARNINGS + includes + [str(source), str(library), f"-Wl,-rpath,{library.parent}",
                                                     "-o", str(folder / "example")], folder)
    if failure:
        return failure + "\nThe example as compiled, without the prelude:\n" + top + "int main() {\n" + body + "}"
    return run([str(folder / "example")], folder)


def make_fixtures(folder, tovra):
    """The files the Python and shell examples name."""
    (folder / "notes.txt").write_text(TEXT, encoding="utf-8")
    (folder / "data.bin").write_bytes(bytes(range(256)) * 64 + TEXT.encode())
    (folder / "river1.txt").write_text(TEXT, encoding="utf-8")
    failure = run([tovra, "-q", "river1.txt", "river1"], folder)
    if failure:
        raise SystemExit(failure)
    os.remove(folder / "river1.txt")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--library", required=True)
    parser.add_argument("--tovra", required=True)
    parser.add_argument("--pythonpath")
    parser.add_argument("page")
    args = parser.parse_args()
    page = pathlib.Path(args.page)
    failures = 0
    for line, language, code, reason in examples(page):
        where = f"{page.name}:{line} ({language})"
        if reason:
            print(f"{where}: not run: {reason}")
            continue
        if not args.pythonpath and (language == "python" or re.search(r"\bpython3\b", code)):
            print(f"{where}: not run: the Python module is not built")
            continue
        with tempfile.TemporaryDirectory(prefix="tovra-doc-") as temporary:
            folder = pathlib.Path(temporary)
            if language in ("c", "cpp"):
                failure = build_and_run(language, code, folder, args)
            else:
                make_fixtures(folder, args.tovra)
                script = folder / ("example.py" if language == "python" else "example.sh")
                script.write_text(code, encoding="utf-8")
                path = [str(pathlib.Path(args.tovra).parent), os.environ["PATH"]]
                env = dict(os.environ)
                if args.pythonpath:
                    # The module, for Python examples and for python3 -m tovra in shell
                    # ones, whose python3 is the interpreter it was built for.
                    env["PYTHONPATH"] = args.pythonpath
                    env["PYTHONDONTWRITEBYTECODE"] = "1"
                    (folder / ".python").mkdir()
                    (folder / ".python" / "python3").symlink_to(sys.executable)
                    path.insert(1, str(folder / ".python"))
                env["PATH"] = os.pathsep.join(path)
                if language == "python":
                    failure = run([sys.executable, script.name], folder, env)
                else:
                    failure = run([shutil.which("bash") or "/bin/bash", "-e", "-o", "pipefail", script.name],
                                  folder, env)
        if failure:
            failures += 1
            print(f"{where}: FAILED\n{failure}")
        else:
            print(f"{where}: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
