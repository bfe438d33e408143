#!/usr/bin/env bash
# The same input compressed named and piped through standard input: the
# wall time of each (hyperfine, interleaved by its own rounds) and that
# both give the same stream.
#   bench/pipe.sh [path/to/tovra] [input]
# Without an input, 100 MB of text made on the fly (as large_file.sh makes
# it).
set -euo pipefail
tool=$(realpath "${1:-build/release/tovra}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -ge 2 ]; then
  cp "$2" "$work/IN"
else
  awk -v size=$((100 << 20)) 'BEGIN {
    srand(1);
    split("the river runs by the mill|a heron waits in the reeds|the wheel turns and the grain falls|water over the weir|the keeper counts the sacks", s, "|");
    n = 0;
    while (n < size) {
      line = sprintf("%09d %s %x\n", NR++, s[int(rand() * 5) + 1], int(rand() * 1000000));
      if (n + length(line) > size) line = substr(line, 1, size - n);
      printf "%s", line; n += length(line);
    }
  }' > "$work/IN"
fi
cd "$work"
hyperfine --warmup 3 --runs 20 --export-markdown times.md \
  -n named "$tool -q IN NAMED.TOV" \
  -n piped "cat IN | $tool -q /dev/stdin PIPED.TOV"
cmp NAMED.TOV PIPED.TOV && echo "the same stream"
cat times.md
