"""Runs pytest on the module's tests: run_pytest.py [--pytest-path DIR] ARGS...

DIR, where given, holds a pytest that is not this interpreter's own; it
goes at the end of the path, so nothing of this interpreter's is shadowed.
"""

import sys

args = sys.argv[1:]
if args[:1] == ["--pytest-path"]:
    sys.path.append(args[1])
    args = args[2:]

import pytest  # noqa: E402  (after the path is set)

sys.exit(pytest.main(args))
