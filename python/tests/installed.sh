#!/usr/bin/env bash
# The Python package as a user installs it: a wheel built with
# `python3 -m build --wheel`, installed with pip into a fresh virtual
# environment, and the module's tests run there against the installed
# package (no PYTHONPATH, no build tree):
#   python/tests/installed.sh [BUILD_DIR]
# BUILD_DIR (default build/test) is a test build, for the tests' helper
# program. PYTHON (default /usr/bin/python3, Debian's) is the interpreter;
# it needs build, setuptools, wheel and venv (Debian: python3-build,
# python3-setuptools, python3-wheel, python3-venv) and pytest.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
python=${PYTHON:-/usr/bin/python3}
helper=$build/python/tests/tovra_python_test_helper
[ -x "$helper" ] || { echo "no $helper: build the test preset first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m build --wheel --no-isolation --outdir "$work/wheel" . >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; exit 1; }
wheel=$(ls "$work"/wheel/tovra-*.whl)
echo "-- built $(basename "$wheel")"
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$wheel"

unset PYTHONPATH
cd "$work"
where=$("$work/venv/bin/python" -c 'import tovra; print(tovra.__file__)')
case $where in
  "$work/venv/"*) echo "-- installed at ${where#"$work/"}" ;;
  *) echo "tovra was imported from $where, not from the virtual environment"; exit 1 ;;
esac
pytest_site=$("$python" -c 'import os, pytest; print(os.path.dirname(os.path.dirname(pytest.__file__)))')
tests=$OLDPWD/python/tests
TOVRA_TEST_HELPER=$OLDPWD/$helper TOVRA_SAMPLES=$OLDPWD/samples PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" "$tests/run_pytest.py" --pytest-path "$pytest_site" -q -p no:cacheprovider \
  --rootdir="$tests" "$tests"
