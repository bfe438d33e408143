#!/usr/bin/env bash
# Compresses and decompresses a 1 GiB file made on the fly, checks that it
# comes back exactly, and prints the time and peak memory of each step.
#   bench/large_file.sh [path/to/tovra] [work-dir]
set -euo pipefail
tool=${1:-build/release/tovra}
tool=$(realpath "$tool")
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
size=$((1 << 30))
# Text-like data that does not repeat exactly: numbered lines drawn from a
# few sentences, with a pseudo-random word in each.
awk -v size=$size 'BEGIN {
  srand(1);
  split("the river runs by the mill|a heron waits in the reeds|the wheel turns and the grain falls|water over the weir|the keeper counts the sacks", s, "|");
  n = 0;
  while (n < size) {
    line = sprintf("%09d %s %x\n", NR++, s[int(rand() * 5) + 1], int(rand() * 1000000));
    if (n + length(line) > size) line = substr(line, 1, size - n);
    printf "%s", line; n += length(line);
  }
}' > BIG
ls -l BIG
for step in "compress:-q BIG BIG.Z" "decompress:-d -q BIG.Z BIG.BACK"; do
  name=${step%%:*}
  /usr/bin/time -f "$name: %e s elapsed, %U s user, %S s system, %M KiB peak" "$tool" ${step#*:}
done
ls -l BIG BIG.Z BIG.BACK
cmp BIG BIG.BACK && echo "identical"
