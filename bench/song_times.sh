#!/usr/bin/env bash
# Times the conversion of every song of a folder in the standard mode,
# --faithful and --amiga, and prints the per-song medians and the ratios of
# their sums: how much dearer each mode is on real songs, not only on the
# made modules of bench/run.sh.
#
#   bench/song_times.sh [DIR]     default: the real songs (bench/real_songs.sh)
#
# Environment: TAVREL_BENCH_BIN (a build folder holding tavrel; default
# build-bench, built Release as bench/run.sh does), TAVREL_BENCH_RUNS (timed
# runs per song and mode, default 11; the median is kept), TAVREL_BENCH_CPU
# (a core to pin every run to with taskset, default none).
#
# The three modes take turns on each song, after one untimed round, so that a
# change in machine load falls on all of them alike. Each time is the wall
# time of the whole process, output written. A song that a mode cannot
# convert (the standard mode refuses songs whose patterns do not fit) fails
# early and fast: the second pair of totals leaves out every song that some
# mode failed, so that a failure does not count as speed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${TAVREL_BENCH_RUNS:-11}
bin=${TAVREL_BENCH_BIN:-}
if [ -z "$bin" ]; then
  bin=$root/build-bench
  cmake -S "$root" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF -DTAVREL_BENCH=ON >/dev/null
  cmake --build "$bin" -j 8 --target tavrel >/dev/null
fi
tavrel=$bin/tavrel
[ -x "$tavrel" ] || { echo "bench/song_times.sh: $tavrel is missing" >&2; exit 1; }
dir=${1:-$("$root/bench/real_songs.sh")}
pin=()
[ -n "${TAVREL_BENCH_CPU:-}" ] && pin=(taskset -c "$TAVREL_BENCH_CPU")

out=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-times.XXXXXX")
trap 'rm -rf "$out"' EXIT
modes=("" --faithful --amiga)
names=(standard faithful amiga)

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

declare -a all=(0 0 0) converted=(0 0 0)
printf '%-24s %9s %9s %9s  %s\n' song "${names[@]}" "(us, median of $runs)"
shopt -s nullglob
songs=("$dir"/*.xm)
[ ${#songs[@]} -gt 0 ] || { echo "bench/song_times.sh: no .xm in $dir" >&2; exit 1; }
for song in "${songs[@]}"; do
  samples=("" "" "")
  med=()
  failed=0
  for ((round = 0; round <= runs; round++)); do
    for k in 0 1 2; do
      t0=$(now_us)
      status=0
      "${pin[@]}" "$tavrel" -q ${modes[k]} "$song" "$out/song.mod" >/dev/null 2>&1 || status=$?
      t1=$(now_us)
      rm -f "$out/song.mod"
      [ "$status" -ne 0 ] && failed=1
      ((round > 0)) && samples[k]+="$((t1 - t0)) "
    done
  done
  for k in 0 1 2; do
    # shellcheck disable=SC2086
    med[k]=$(median ${samples[k]})
    all[k]=$((all[k] + med[k]))
    ((failed)) || converted[k]=$((converted[k] + med[k]))
  done
  printf '%-24s %9d %9d %9d%s\n' "$(basename "$song" .xm)" "${med[@]}" "$( ((failed)) && echo '  (a mode failed)')"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '%-24s %9d %9d %9d  faithful/standard %s  amiga/faithful %s\n' "all songs" "${all[@]}" \
  "$(ratio "${all[1]}" "${all[0]}")" "$(ratio "${all[2]}" "${all[1]}")"
printf '%-24s %9d %9d %9d  faithful/standard %s  amiga/faithful %s\n' "songs every mode converts" "${converted[@]}" \
  "$(ratio "${converted[1]}" "${converted[0]}")" "$(ratio "${converted[2]}" "${converted[1]}")"
