#!/usr/bin/env bash
# Installs tovra from a build tree into a fresh prefix and builds the
# examples against it, each through its CMake package and through
# pkg-config, and runs them on the shipped sample: build_and_run.sh BUILD_DIR
#   - tovra_file.c, on the shared library;
#   - tovra_levels.c, from a C-only project on the static library
#     (pkg-config --static: linked statically throughout);
#   - cpp17/tovra_cpp17.cpp, tovra.hpp from C++17;
# and imports the Python module from it where the build has one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
work=$(mktemp -d)
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -1)
sample=samples/river1.txt

echo "-- through find_package(tovra CONFIG), C only"
cmake -S examples -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/tovra_file" $sample "$work/a.tov" 2
if readelf -d "$work/cmake/tovra_levels" | grep -q 'NEEDED.*libtovra'; then
  echo "tovra_levels is not linked with the static library"; exit 1
fi
"$work/cmake/tovra_levels" $sample

echo "-- through find_package(tovra CONFIG), C++17"
cmake -S examples/cpp17 -B "$work/cpp17" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cpp17" >/dev/null
"$work/cpp17/tovra_cpp17" $sample

echo "-- through pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc_file" examples/tovra_file.c $(pkg-config --cflags --libs tovra)
LD_LIBRARY_PATH=$libdir "$work/pc_file" $sample "$work/b.tov" 3
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pc_cpp17" examples/cpp17/tovra_cpp17.cpp $(pkg-config --cflags --libs tovra)
LD_LIBRARY_PATH=$libdir "$work/pc_cpp17" $sample

echo "-- through pkg-config --static"
cc -std=c99 -Wall -Wextra -Werror -static -o "$work/pc_levels" examples/tovra_levels.c \
  $(pkg-config --cflags --static --libs tovra)
"$work/pc_levels" $sample

# tovra.hpp says what it needs to a compiler of an older C++.
if echo '#include <tovra.hpp>' | c++ -std=c++14 -fsyntax-only -I"$prefix/include" -x c++ - 2>"$work/cxx14.log"; then
  echo "tovra.hpp builds as C++14"; exit 1
fi
grep -q "needs C++17" "$work/cxx14.log"
echo "-- tovra.hpp as C++14: refused, saying it needs C++17"

# The library's streams are the program's (which names new files in upper case).
"$prefix/bin/tovra" -q $sample "$work/PROG.TOV"
cmp "$work/a.tov" "$work/PROG.TOV"
echo "-- the example's level 2 stream is the program's"
# A versioned shared library that shows only the C API.
readelf -d "$libdir/libtovra.so.1" | grep -q 'SONAME.*\[libtovra.so.1\]'
if nm -D --defined-only "$libdir/libtovra.so.1" | awk '{print $3}' | grep -v '^tovra_'; then
  echo "names other than tovra_ are exported"; exit 1
fi
echo "-- libtovra.so.1 exports only tovra_ names"

# The Python module where the interpreter's layout puts it under the prefix,
# found through PYTHONPATH by the first python3 on PATH.
site=$(python3 -c "import sysconfig; print(sysconfig.get_path('platlib', 'posix_prefix', {'base': '$prefix', 'platbase': '$prefix'}))")
if [ -f "$site/tovra/py.typed" ]; then
  PYTHONPATH=$site python3 - "$work/PROG.TOV" samples/river1.txt <<'PY'
import sys
import tovra
program, sample = (open(name, "rb").read() for name in sys.argv[1:])
assert tovra.compress(sample, 2) == program
assert tovra.decompress(program) == sample and 2 in tovra.stream_levels(program)
print("-- the Python module", tovra.__version__, "from", tovra.__file__.rsplit("/", 2)[0], "gives the program's stream")
PY
  PYTHONPATH=$site python3 -m tovra decompress "$work/PROG.TOV" | cmp - samples/river1.txt
elif [ -n "${TOVRA_PYTHON_REQUIRED:-}" ]; then
  echo "no Python module under $site"; exit 1
fi
rm -rf "$work"
