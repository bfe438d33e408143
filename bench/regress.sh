#!/usr/bin/env bash
# Speed against an older commit, in one run: builds the program of each
# commit given (in a scratch worktree, the release preset) beside the
# current tree's, then compresses each file with every build in turn, one
# thread, pinned to one core, and prints each build's CPU time (of the
# whole command, the median of the runs) and its ratio to the
# current tree's. Ratios taken in one run hold when the machine's speed
# drifts; absolute times do not.
#
#   [RUNS=n] [LEVELS="1 2 3"] [CPU=k] bench/regress.sh COMMIT [COMMIT...] -- FILE [FILE...]
#
# Each build's streams are compared with the current tree's: a build that
# writes other bytes is reported, since its times would not be comparable.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
commits=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do commits+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#commits[@]} -gt 0 ] && [ $# -gt 0 ] || { sed -n '2,13p' "$0"; exit 2; }
files=("$@")
runs=${RUNS:-11}
levels=${LEVELS:-2}
cpu=${CPU:-$(($(nproc) - 1))}
scratch=$(mktemp -d)
trap 'for w in "$scratch"/wt-*; do [ -d "$w" ] && git -C "$top" worktree remove --force "$w" >/dev/null 2>&1; done; rm -rf "$scratch"' EXIT

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2" --target tovra >/dev/null
}

names=(current)
tools=("$scratch/current/tovra")
echo "building the current tree" >&2
build "$top" "$scratch/current"
for c in "${commits[@]}"; do
  short=$(git rev-parse --short "$c")
  echo "building $short" >&2
  git worktree add --detach "$scratch/wt-$short" "$c" >/dev/null 2>&1
  build "$scratch/wt-$short" "$scratch/b-$short"
  names+=("$short")
  tools+=("$scratch/b-$short/tovra")
done

# CPU seconds of one command: its task clock where perf can count it (to
# the microsecond), else user + system from the shell (to the millisecond).
if perf stat -x, -e task-clock true >/dev/null 2>&1; then
  cpu_of() {
    perf stat -x, -e task-clock -o "$scratch/t" "$@" >/dev/null 2>&1
    awk -F, '/task-clock/ { printf "%.5f\n", $1 / 1000 }' "$scratch/t"
  }
else
  cpu_of() {
    local TIMEFORMAT='%3U %3S'
    { time "$@" >/dev/null 2>&1; } 2> "$scratch/t"
    awk '{ printf "%.3f\n", $1 + $2 }' "$scratch/t"
  }
fi
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d -p "$scratch")
printf '| file | level |'; for n in "${names[@]}"; do printf ' %s s |' "$n"; done
for n in "${names[@]:1}"; do printf ' %s / current |' "$n"; done; echo
printf '|---|---|'; for _ in "${names[@]}" "${names[@]:1}"; do printf -- '---|'; done; echo
for f in "${files[@]}"; do
  for level in $levels; do
    for i in "${!tools[@]}"; do
      : > "$scratch/times-$i"
      TOVRA_THREADS=1 "${tools[$i]}" -c"$level" -q "$f" "$work/OUT-$i"
      if [ "$i" -gt 0 ] && ! cmp -s "$work/OUT-0" "$work/OUT-$i"; then
        echo "note: ${names[$i]} writes other bytes for $f at level $level" >&2
      fi
    done
    for ((r = 0; r < runs; r++)); do
      for i in "${!tools[@]}"; do
        TOVRA_THREADS=1 cpu_of taskset -c "$cpu" "${tools[$i]}" -c"$level" -q "$f" "$work/OUT-$i" \
          >> "$scratch/times-$i"
      done
    done
    printf '| %s | %s |' "$(basename "$f")" "$level"
    meds=()
    for i in "${!tools[@]}"; do meds+=("$(median < "$scratch/times-$i")"); printf ' %s |' "${meds[$i]}"; done
    for i in "${!tools[@]}"; do
      [ "$i" -eq 0 ] && continue
      printf ' %s |' "$(echo "${meds[$i]} / ${meds[0]}" | bc -l | xargs printf '%.3f')"
    done
    echo
  done
done
rm -rf "$work"
