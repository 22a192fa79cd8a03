#!/usr/bin/env bash
# Times the whole converter against cat, cp and a libxmp load, side by side,
# and prints the ratios and the peak memory (maximum resident set).
#
#   bench/run.sh            build into build-bench (installing the Debian
#                           packages it needs when run as root), then measure
#   cmake --build build --target bench
#                           measure with the binaries of that build
#
# Environment: TAVREL_BENCH_RUNS (timed runs per command, default 7; the
# median is printed), TAVREL_BENCH_DATA (where the modules are made; default
# bench-data in the build directory; removed at the end), TAVREL_BENCH_HUGE=0
# to leave out the 2.5 GiB module.
#
# The file cache is warm: every command runs twice before it is timed, and the
# commands of one comparison take turns, so that a change in machine load
# falls on all of them alike. Every timed run writes a new file (the outputs
# are removed between runs, untimed), as a conversion of a collection does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${TAVREL_BENCH_RUNS:-7}
huge=${TAVREL_BENCH_HUGE:-1}

if [ -z "${TAVREL_BENCH_BIN:-}" ]; then
  packages=(cmake g++ make pkg-config libbenchmark-dev libxmp-dev time)
  "$root/scripts/need-packages" bench/run.sh "${packages[@]}"
  TAVREL_BENCH_BIN=$root/build-bench
  cmake -S "$root" -B "$TAVREL_BENCH_BIN" -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF -DTAVREL_BENCH=ON >/dev/null
  cmake --build "$TAVREL_BENCH_BIN" -j 8 --target tavrel make_bench_modules hot_loops_bench xmp_load
fi
bin=$TAVREL_BENCH_BIN
tavrel=$bin/tavrel
make_modules=$bin/bench/make_bench_modules
hot_loops=$bin/bench/hot_loops_bench
xmp_load=$bin/bench/xmp_load
gnu_time=/usr/bin/time
for tool in "$tavrel" "$make_modules" "$gnu_time"; do
  [ -x "$tool" ] || { echo "bench/run.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$xmp_load" ] || { echo "bench/run.sh: no $xmp_load (libxmp-dev missing?): libxmp left out" >&2; xmp_load=; }

data=${TAVREL_BENCH_DATA:-$bin/bench-data}
rm -rf "$data"
mkdir -p "$data/out" "$data/folder" "$data/folder-out"
trap 'rm -rf "$data"' EXIT

# --- the machine ---------------------------------------------------------
echo "== machine"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
disk=$(df --output=source "$data" | tail -1)
echo "disk:   $disk ($(findmnt -n -o FSTYPE -T "$data"), rotational=$(cat "/sys/block/$(basename "$disk")/queue/rotational" 2>/dev/null || echo '?'))"
echo "kernel: $(uname -r)"
echo "load:   $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs:   $runs timed runs per command, median"

# --- helpers ---------------------------------------------------------------
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# compare NAME CMD...: runs the commands in turns (two untimed rounds, then
# $runs timed ones) and sets median_us[K] for the K-th command. After each
# command, untimed, the outputs in $data/out and the folder outputs go.
declare -a median_us
clean_outputs() {
  rm -f "$data"/out/*
  rm -rf "$data/folder-out" && mkdir -p "$data/folder-out"
}
compare() {
  local name=$1; shift
  local count=$# round k t0 t1
  local -a cmds=("$@")
  local -a samples
  for ((k = 0; k < count; k++)); do samples[k]=""; done
  for ((round = 0; round < runs + 2; round++)); do
    for ((k = 0; k < count; k++)); do
      t0=$(now_us)
      eval "${cmds[k]}"
      t1=$(now_us)
      clean_outputs
      if ((round >= 2)); then samples[k]+="$((t1 - t0)) "; fi
    done
  done
  median_us=()
  for ((k = 0; k < count; k++)); do
    median_us[k]=$(tr ' ' '\n' <<<"${samples[k]}" | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
  done
  echo "-- $name"
}

ms() { awk -v us="$1" 'BEGIN {printf "%9.2f ms", us / 1000}'; }
# line LABEL US: one timing
line() { printf '  %-44s %s\n' "$1" "$(ms "$2")"; }
# ratio LABEL US_A US_B LIMIT: A / B, checked against LIMIT
ratio() {
  awk -v label="$1" -v a="$2" -v b="$3" -v limit="$4" 'BEGIN {
    r = a / b
    printf "  %-44s %7.3f   (target <= %s: %s)\n", label, r, limit, (r <= limit ? "met" : "NOT MET")
  }'
}
# peak_kib CMD...: maximum resident set of one run, in KiB
peak_kib() {
  "$gnu_time" -v -o "$data/time.txt" "$@" >/dev/null
  awk '/Maximum resident set size/ {print $6}' "$data/time.txt"
}
peak_pipe_kib() {  # peak_pipe_kib FILE CMD...: CMD reads FILE from a pipe
  local file=$1; shift
  cat "$file" | "$gnu_time" -v -o "$data/time.txt" "$@" >/dev/null
  awk '/Maximum resident set size/ {print $6}' "$data/time.txt"
}
memory_line() {  # memory_line LABEL KIB LIMIT_MIB
  awk -v label="$1" -v k="$2" -v limit="$3" 'BEGIN {
    printf "  %-44s %8.1f MiB", label, k / 1024
    if (limit != "") printf "   (target < %s MiB: %s)", limit, (k / 1024 < limit ? "met" : "NOT MET")
    printf "\n"
  }'
}
size_line() { printf '  %-44s %8.1f MiB\n' "$1" "$(awk -v b="$(stat -c %s "$2")" 'BEGIN {print b / 1048576}')"; }

# --- the modules -------------------------------------------------------------
echo "== making the modules in $data"
t0=$(now_us)
"$make_modules" large "$data/large.xm" 2
"$make_modules" kept "$data/kept.xm"
"$make_modules" folder "$data/folder" 100
[ "$huge" = 1 ] && "$make_modules" large "$data/huge.xm" 20
echo "  made in $(ms $(($(now_us) - t0)))"
size_line "large.xm (256 patterns, 128 x 2 MiB 16-bit)" "$data/large.xm"
[ "$huge" = 1 ] && size_line "huge.xm (256 patterns, 128 x 20 MiB 16-bit)" "$data/huge.xm"
size_line "kept.xm (64 patterns, 31 x 131070 frames)" "$data/kept.xm"
printf '  %-44s %8.1f MiB\n' "folder (100 small modules)" "$(du -sm "$data/folder" | cut -f1)"

# The pipe and the file give the same MOD.
for module in large kept; do
  "$tavrel" -q "$data/$module.xm" "$data/out/$module.mod" >"$data/out/$module.file.txt"
  cat "$data/$module.xm" | "$tavrel" -q /dev/stdin "$data/out/$module.pipe.mod" >"$data/out/$module.pipe.txt"
  cmp -s "$data/out/$module.mod" "$data/out/$module.pipe.mod" ||
    { echo "bench/run.sh: $module: the pipe gave another MOD than the file" >&2; exit 1; }
done

# --- hot loops ---------------------------------------------------------------
if [ -x "$hot_loops" ]; then
  echo "== hot loops (Google Benchmark, median of 5 repetitions)"
  "$hot_loops" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E '_median|^Benchmark|^---' || true
fi

# --- timings -----------------------------------------------------------------
# run_whole NAME FILE CAT_LIMIT XMP_LIMIT COPY: the conversion against cat
# (and, with COPY=copy, against cat into a new file: reading and writing
# everything) and a libxmp load (with an XMP_LIMIT), from the file and
# through a pipe.
run_whole() {
  local name=$1 file=$2 cat_limit=$3 xmp_limit=$4 copy=$5
  local -a cmds=("\"$tavrel\" -q \"$file\" \"$data/out/$name.mod\" >/dev/null" "cat \"$file\" >/dev/null")
  local copy_k=0 xmp_k=0
  if [ "$copy" = copy ]; then copy_k=${#cmds[@]}; cmds+=("cat \"$file\" >\"$data/out/$name.copy\""); fi
  if [ -n "$xmp_load" ] && [ -n "$xmp_limit" ]; then xmp_k=${#cmds[@]}; cmds+=("\"$xmp_load\" \"$file\""); fi
  compare "$name.xm from the file" "${cmds[@]}"
  line "tavrel FILE out.mod" "${median_us[0]}"
  line "cat FILE > /dev/null" "${median_us[1]}"
  ratio "tavrel / cat" "${median_us[0]}" "${median_us[1]}" "$cat_limit"
  if ((copy_k > 0)); then
    line "cat FILE > new file" "${median_us[copy_k]}"
    ratio "tavrel / cat into a new file" "${median_us[0]}" "${median_us[copy_k]}" 1.0
  fi
  if ((xmp_k > 0)); then
    line "xmp_load FILE (libxmp xmp_load_module)" "${median_us[xmp_k]}"
    ratio "tavrel / libxmp load" "${median_us[0]}" "${median_us[xmp_k]}" "$xmp_limit"
  fi
  cmds=("cat \"$file\" | \"$tavrel\" -q /dev/stdin \"$data/out/$name.mod\" >/dev/null" "cat \"$file\" | cat >/dev/null")
  if [ "$copy" = copy ]; then cmds+=("cat \"$file\" | cat >\"$data/out/$name.copy\""); fi
  compare "$name.xm through a pipe" "${cmds[@]}"
  line "cat FILE | tavrel /dev/stdin out.mod" "${median_us[0]}"
  line "cat FILE | cat > /dev/null" "${median_us[1]}"
  ratio "pipe: tavrel / cat" "${median_us[0]}" "${median_us[1]}" 1.0
  if [ "$copy" = copy ]; then
    line "cat FILE | cat > new file" "${median_us[2]}"
    ratio "pipe: tavrel / cat into a new file" "${median_us[0]}" "${median_us[2]}" 1.0
  fi
}

echo "== whole program"
run_whole large "$data/large.xm" 0.5 0.1 copy
run_whole kept "$data/kept.xm" 1.0 "" copy
if [ "$huge" = 1 ]; then
  runs_saved=$runs
  runs=$(( runs < 5 ? runs : 5 ))
  run_whole huge "$data/huge.xm" 0.5 "" ""
  runs=$runs_saved
fi

compare "folder of 100 small modules, one process each" \
  "for f in \"$data/folder\"/*.xm; do \"$tavrel\" -q \"\$f\" \"$data/folder-out/\${f##*/}.mod\" >/dev/null; done" \
  "for f in \"$data/folder\"/*.xm; do cp \"\$f\" \"$data/folder-out/\${f##*/}\"; done"
line "tavrel, 100 processes" "${median_us[0]}"
line "cp, 100 processes" "${median_us[1]}"
ratio "tavrel / cp" "${median_us[0]}" "${median_us[1]}" 1.0

# The same folder in one run of tavrel -d (all cores), against the loop of
# one process per file and against cp -r of the folder.
compare "folder of 100 small modules, one run" \
  "\"$tavrel\" -q -d \"$data/folder-out\" \"$data/folder\"/*.xm >/dev/null 2>&1" \
  "for f in \"$data/folder\"/*.xm; do \"$tavrel\" -q \"\$f\" \"$data/folder-out/\${f##*/}.mod\" >/dev/null; done" \
  "cp -r \"$data/folder\" \"$data/folder-out/copy\""
line "tavrel -d OUT folder/*.xm" "${median_us[0]}"
line "tavrel, 100 processes" "${median_us[1]}"
line "cp -r folder" "${median_us[2]}"
ratio "tavrel -d / cp -r" "${median_us[0]}" "${median_us[2]}" 1.5
ratio "tavrel -d / 100 processes" "${median_us[0]}" "${median_us[1]}" 1.0

# What making the destination durable would cost: one fsync per output

# The faithful mode against the default one, on the same modules: it walks
# the song and converts every cell with its channel's state, which may cost
# at most a quarter more, in time and in peak memory; the Amiga target, which
# folds the song into four voices first, at most half more than the
# faithful mode.
for name in large kept; do
  compare "$name.xm, --faithful against the standard mode, --amiga against --faithful" \
    "\"$tavrel\" -q --faithful \"$data/$name.xm\" \"$data/out/$name.mod\" >/dev/null" \
    "\"$tavrel\" -q \"$data/$name.xm\" \"$data/out/$name.mod\" >/dev/null" \
    "\"$tavrel\" -q --amiga \"$data/$name.xm\" \"$data/out/$name.mod\" >/dev/null"
  line "tavrel --faithful FILE out.mod" "${median_us[0]}"
  line "tavrel FILE out.mod" "${median_us[1]}"
  line "tavrel --amiga FILE out.mod" "${median_us[2]}"
  ratio "faithful / default" "${median_us[0]}" "${median_us[1]}" 1.25
  ratio "amiga / faithful" "${median_us[2]}" "${median_us[0]}" 1.5
  standard_kib=$(peak_kib "$tavrel" -q "$data/$name.xm" "$data/out/$name.mod")
  faithful_kib=$(peak_kib "$tavrel" -q --faithful "$data/$name.xm" "$data/out/$name.mod")
  amiga_kib=$(peak_kib "$tavrel" -q --amiga "$data/$name.xm" "$data/out/$name.mod")
  memory_line "tavrel $name.xm" "$standard_kib" ""
  memory_line "tavrel --faithful $name.xm" "$faithful_kib" 32
  memory_line "tavrel --amiga $name.xm" "$amiga_kib" ""
  ratio "peak memory, faithful / default" "$faithful_kib" "$standard_kib" 1.25
  ratio "peak memory, amiga / faithful" "$amiga_kib" "$faithful_kib" 1.5
done

# (sync FILE), against the same sync on a file with nothing left to write.
compare "fsync of the output (sync FILE after the conversion)" \
  "\"$tavrel\" -q \"$data/kept.xm\" \"$data/out/kept.mod\" >/dev/null; sync \"$data/out/kept.mod\"" \
  "\"$tavrel\" -q \"$data/kept.xm\" \"$data/out/kept.mod\" >/dev/null; sync \"$data/kept.xm\"" \
  "for f in \"$data/folder\"/*.xm; do \"$tavrel\" -q \"\$f\" \"$data/folder-out/\${f##*/}.mod\" >/dev/null; sync \"$data/folder-out/\${f##*/}.mod\"; done" \
  "for f in \"$data/folder\"/*.xm; do \"$tavrel\" -q \"\$f\" \"$data/folder-out/\${f##*/}.mod\" >/dev/null; sync \"\$f\"; done"
line "kept.xm, then fsync of its MOD" "${median_us[0]}"
line "kept.xm, then fsync of a clean file" "${median_us[1]}"
line "  fsync cost, one 4.3 MiB MOD" "$((median_us[0] - median_us[1]))"
line "folder, fsync of each MOD" "${median_us[2]}"
line "folder, fsync of each clean source" "${median_us[3]}"
line "  fsync cost, 100 small MODs" "$((median_us[2] - median_us[3]))"

# --- memory ------------------------------------------------------------------
echo "== peak memory (maximum resident set, /usr/bin/time -v)"
memory_line "tavrel large.xm" "$(peak_kib "$tavrel" -q "$data/large.xm" "$data/out/large.mod")" 32
memory_line "tavrel large.xm from a pipe" "$(peak_pipe_kib "$data/large.xm" "$tavrel" -q /dev/stdin "$data/out/large.mod")" 32
if [ "$huge" = 1 ]; then
  memory_line "tavrel huge.xm" "$(peak_kib "$tavrel" -q "$data/huge.xm" "$data/out/huge.mod")" 32
  memory_line "tavrel huge.xm from a pipe" "$(peak_pipe_kib "$data/huge.xm" "$tavrel" -q /dev/stdin "$data/out/huge.mod")" 32
fi
memory_line "tavrel kept.xm" "$(peak_kib "$tavrel" -q "$data/kept.xm" "$data/out/kept.mod")" ""
memory_line "cat large.xm" "$(peak_kib cat "$data/large.xm")" ""
if [ -n "$xmp_load" ]; then
  memory_line "libxmp load large.xm" "$(peak_kib "$xmp_load" "$data/large.xm")" ""
  [ "$huge" = 1 ] && memory_line "libxmp load huge.xm" "$(peak_kib "$xmp_load" "$data/huge.xm")" ""
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
