#!/usr/bin/env bash
# Whole commands side by side: tovra at 1, 2, 4, 8 and all threads against
# gzip -1, pigz -1, zstd -1, zstd -1 -T0 and lz4 -1, on each file given,
# with ratio, wall and CPU time and peak memory (GNU time). Each command
# runs REPEAT times (3 unless set) and the run with the least wall time is
# shown. The work is done in a tmpfs where there is one, so that syncing
# the output costs nothing. Prints a Markdown table.
#   [REPEAT=n] bench/compare.sh [path/to/tovra] file...
set -euo pipefail
tool=$(realpath "${1:?tovra}"); shift
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)
repeat=${REPEAT:-3}
run() {  # name, threads, output file, command...
  local name=$1 threads=$2 out=$3; shift 3
  local best="" wall user sys peak start
  for ((i = 0; i < repeat; i++)); do
    # GNU time gives the wall time in hundredths: it is taken here instead.
    start=$(date +%s%N)
    /usr/bin/time -o "$work/t" -f "%U %S %M" "$@" >/dev/null 2>&1
    wall=$(echo "($(date +%s%N) - $start) / 1000000000" | bc -l)
    read -r user sys peak < "$work/t"
    if [ -z "$best" ] || [ "$(echo "$wall < ${best%% *}" | bc)" = 1 ]; then best="$wall $user $sys $peak"; fi
  done
  read -r wall user sys peak <<< "$best"
  local size; size=$(stat -c %s "$out")
  printf '| %s | %s | %s | %.3f | %.3f | %.2f | %d |\n' "$file" "$name" "$threads" \
    "$(echo "$size / $insize" | bc -l)" "$wall" "$(echo "$user + $sys" | bc -l)" $((peak / 1024))
}
echo "| file | command | threads | ratio | wall s | CPU s | peak MiB |"
echo "|---|---|---|---|---|---|---|"
for src in "$@"; do
  file=$(basename "$src")
  cp "$src" "$work/IN"
  insize=$(stat -c %s "$work/IN")
  cd "$work"
  for t in 1 2 4 8 "$all"; do
    TOVRA_THREADS=$t run "tovra -c2" "$t" OUT "$tool" -q IN OUT
  done
  for level in 1 3; do
    for t in 1 "$all"; do TOVRA_THREADS=$t run "tovra -c$level" "$t" OUT "$tool" -c$level -q IN OUT; done
  done
  command -v gzip >/dev/null && run "gzip -1" 1 G.gz sh -c 'gzip -1 -c IN > G.gz'
  command -v pigz >/dev/null && run "pigz -1" "$all" P.gz sh -c 'pigz -1 -c IN > P.gz'
  command -v zstd >/dev/null && run "zstd -1" 1 Z.zst zstd -q -f -1 IN -o Z.zst
  command -v zstd >/dev/null && run "zstd -1 -T0" "$all" Z.zst zstd -q -f -1 -T0 IN -o Z.zst
  command -v lz4 >/dev/null && run "lz4 -1" 1 L.lz4 lz4 -q -f -1 IN L.lz4
  TOVRA_THREADS=1 "$tool" -q IN OUT
  run "tovra -d" 1 BACK "$tool" -d -q OUT BACK
  cmp -s IN BACK || { echo "round trip failed on $file" >&2; exit 1; }
  command -v gzip >/dev/null && run "gzip -d" 1 G.back sh -c 'gzip -d -c G.gz > G.back'
  cd - >/dev/null
done
