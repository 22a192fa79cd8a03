#!/usr/bin/env bash
# Elapsed time and peak memory (maximum resident set) of the converter on
# hostile inputs: small files whose counts and sizes claim far more than they
# hold. The inputs are made by bench/make_hostile_inputs.cpp with the XM
# builder; every MOD goes to /dev/null. Each input is converted in both modes,
# the default and --faithful. Needs /usr/bin/time (Debian package
# `time`, installed when missing and run as root).
#
#   bench/hostile_memory.sh [BUILD_DIR]    (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}

scripts/need-packages bench/hostile_memory.sh time

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target tavrel make_hostile_inputs >/dev/null
inputs="$build/hostile"
rm -rf "$inputs"
mkdir -p "$inputs"
"$build/make_hostile_inputs" "$inputs"

# Runs one conversion of $1, with the options after it; sets status, ms (wall
# clock) and rss_kb.
measure() {
  local stats="$inputs/time.txt"
  local start end file=$1
  shift
  start=$(date +%s%N)
  status=0
  /usr/bin/time -v -o "$stats" "$build/tavrel" "$@" "$file" /dev/null >/dev/null 2>&1 || status=$?
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$stats")
}

for mode in default faithful; do
  options=()
  [ "$mode" = faithful ] && options=(--faithful)
  echo "== $mode mode"
  printf '%-28s %10s %7s %9s %12s\n' input "file bytes" status "time ms" "peak RSS kB"
  for name in demo empty_patterns claimed_counts sample_length_8 sample_length_16 instrument_header_size \
              packed_cut small_valid wide_channels largest_kept_model; do
    file="$inputs/$name.xm"
    [ "$name" = demo ] && file=examples/demo.xm
    measure "$file" "${options[@]}"
    printf '%-28s %10s %7s %9s %12s\n' "$name" "$(stat -c %s "$file")" "$status" "$ms" "$rss_kb"
  done

  # The small valid module cut at every byte offset: the worst of all cuts.
  worst_ms=0 worst_rss=0 total_ms=0 cuts=0 statuses=""
  for file in "$inputs"/cuts/*.xm; do
    measure "$file" "${options[@]}"
    cuts=$((cuts + 1))
    total_ms=$((total_ms + ms))
    [ "$ms" -gt "$worst_ms" ] && worst_ms=$ms
    [ "$rss_kb" -gt "$worst_rss" ] && worst_rss=$rss_kb
    case " $statuses " in *" $status "*) ;; *) statuses="$statuses $status" ;; esac
  done
  printf '%-28s %10s %7s %9s %12s\n' "cuts ($cuts, worst of each)" "0-$((cuts - 1))" "${statuses# }" \
    "$worst_ms" "$worst_rss"
  echo "all cuts: ${total_ms} ms in total"
done
