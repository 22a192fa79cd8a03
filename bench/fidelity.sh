#!/usr/bin/env bash
# Scores how alike the converted MODs sound to their XMs: converts every
# module with tavrel, renders both with libopenmpt and compares them with
# bench/fidelity (see the top of bench/fidelity.cpp for how the score is made).
#
#   bench/fidelity.sh          the modules of bench/make_fidelity_modules
#   bench/fidelity.sh DIR      the XM files in DIR instead (modules of your own;
#                              they stay where they are and never go into the
#                              repository)
#
# Builds into build-fidelity (installing libopenmpt-dev, libfftw3-dev and
# pkg-config when they are missing and this runs as root). Converts in the
# default mode (tavrel SRC DST) and, when this tavrel has it, in the faithful
# mode (tavrel --faithful SRC DST). Prints one line per module: the default
# and faithful scores, the XM's length and the MODs' lengths; "fail" where
# tavrel wrote no MOD (that counts as 0 in the mean), "-" where the mode is
# missing. Then the sanity checks of the meter itself, the mean and how many
# score under 0.5.
#
# Environment: TAVREL_FIDELITY_BIN, a build directory to take tavrel,
# fidelity and make_fidelity_modules from instead of building;
# TAVREL_FIDELITY_DETAIL=1 to print the per-second scores of every pair.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${TAVREL_FIDELITY_BIN:-}" ]; then
  packages=(cmake g++ make pkg-config libopenmpt-dev libfftw3-dev)
  "$root/scripts/need-packages" bench/fidelity.sh "${packages[@]}"
  TAVREL_FIDELITY_BIN=$root/build-fidelity
  # The build's output goes to a log, shown only when the build fails.
  mkdir -p "$TAVREL_FIDELITY_BIN"
  log=$TAVREL_FIDELITY_BIN/fidelity-build.log
  if ! { cmake -S "$root" -B "$TAVREL_FIDELITY_BIN" -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF &&
         cmake --build "$TAVREL_FIDELITY_BIN" -j 8 --target tavrel fidelity make_fidelity_modules; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi
bin=$TAVREL_FIDELITY_BIN
tavrel=$bin/tavrel
fidelity=$bin/bench/fidelity
for tool in "$tavrel" "$fidelity" "$bin/bench/make_fidelity_modules"; do
  if [ ! -x "$tool" ]; then
    echo "bench/fidelity.sh: $tool is missing (is libopenmpt or fftw3 not found?)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-fidelity.XXXXXX")
trap 'rm -rf "$work"' EXIT

made=0
if [ $# -ge 1 ]; then
  source_dir=$1
  if [ ! -d "$source_dir" ]; then
    echo "bench/fidelity.sh: $source_dir is not a directory" >&2
    exit 1
  fi
else
  source_dir=$work/modules
  "$bin/bench/make_fidelity_modules" "$source_dir"
  made=1
fi

shopt -s nullglob nocaseglob
sources=("$source_dir"/*.xm)
shopt -u nocaseglob
if [ ${#sources[@]} -eq 0 ]; then
  echo "bench/fidelity.sh: no .xm files in $source_dir" >&2
  exit 1
fi

# The faithful mode is there when tavrel takes the option and writes a MOD.
faithful=0
if "$tavrel" --faithful "${sources[0]}" "$work/probe.mod" >/dev/null 2>&1 && [ -s "$work/probe.mod" ]; then
  faithful=1
fi

# `fidelity` prints "similarity S  length_xm X s  length_mod M s  drift D%".
score_of() { awk '{ print $2 }' <<<"$1"; }
length_a() { awk '{ print $4 }' <<<"$1"; }
length_b() { awk '{ print $7 }' <<<"$1"; }

# The restart position only shows when the song plays on past its end.
options_for() {
  case $1 in
    restart) echo "--repeat 1" ;;
    *) echo "" ;;
  esac
}

detail=${TAVREL_FIDELITY_DETAIL:-0}
printf '%-22s %9s %9s %9s %9s %9s\n' module default faithful xm_s mod_s faith_s
sum_default=0; sum_faithful=0; count=0; low_default=0; low_faithful=0
for source in "${sources[@]}"; do
  name=$(basename "${source%.*}")
  options=""
  [ "$made" -eq 1 ] && options=$(options_for "$name")
  default_score=fail; faithful_score=-; xm_length=-; mod_length=-; faithful_length=-
  if "$tavrel" "$source" "$work/$name.mod" >/dev/null 2>&1 && [ -s "$work/$name.mod" ]; then
    # shellcheck disable=SC2086
    line=$("$fidelity" $options "$source" "$work/$name.mod") || line=""
    if [ -n "$line" ]; then
      default_score=$(score_of "$line"); xm_length=$(length_a "$line"); mod_length=$(length_b "$line")
      if [ "$detail" = 1 ]; then
        echo "$name, default:"
        # shellcheck disable=SC2086
        "$fidelity" --detail $options "$source" "$work/$name.mod" | sed 's/^/    /'
      fi
    fi
  fi
  if [ "$faithful" -eq 1 ]; then
    faithful_score=fail
    if "$tavrel" --faithful "$source" "$work/$name.faithful.mod" >/dev/null 2>&1 && [ -s "$work/$name.faithful.mod" ]; then
      # shellcheck disable=SC2086
      line=$("$fidelity" $options "$source" "$work/$name.faithful.mod") || line=""
      if [ -n "$line" ]; then
        faithful_score=$(score_of "$line"); xm_length=$(length_a "$line"); faithful_length=$(length_b "$line")
        if [ "$detail" = 1 ]; then
          echo "$name, faithful:"
          # shellcheck disable=SC2086
          "$fidelity" --detail $options "$source" "$work/$name.faithful.mod" | sed 's/^/    /'
        fi
      fi
    fi
  fi
  printf '%-22s %9s %9s %9s %9s %9s\n' "$name" "$default_score" "$faithful_score" "$xm_length" "$mod_length" "$faithful_length"
  count=$((count + 1))
  value=${default_score/fail/0}
  sum_default=$(awk -v a="$sum_default" -v b="$value" 'BEGIN { print a + b }')
  low_default=$(awk -v n="$low_default" -v s="$value" 'BEGIN { print n + (s < 0.5) }')
  if [ "$faithful" -eq 1 ]; then
    value=${faithful_score/fail/0}
    sum_faithful=$(awk -v a="$sum_faithful" -v b="$value" 'BEGIN { print a + b }')
    low_faithful=$(awk -v n="$low_faithful" -v s="$value" 'BEGIN { print n + (s < 0.5) }')
  fi
done

mean_default=$(awk -v s="$sum_default" -v n="$count" 'BEGIN { printf "%.3f", s / n }')
if [ "$faithful" -eq 1 ]; then
  mean_faithful=$(awk -v s="$sum_faithful" -v n="$count" 'BEGIN { printf "%.3f", s / n }')
else
  mean_faithful=-; low_faithful=-
fi
printf '%-22s %9s %9s\n' mean "$mean_default" "$mean_faithful"
printf '%-22s %9s %9s\n' "under 0.5" "$low_default" "$low_faithful"
[ "$faithful" -eq 1 ] || echo "(this tavrel has no --faithful mode)"

# The meter itself: a module against itself must score 1, against silence
# and against another song low; a semitone or a 5% tempo off must show, and
# a level 6 dB lower must not.
if [ "$made" -eq 1 ]; then
  echo
  echo "sanity checks of the meter:"
  sanity() {
    printf '  %-34s %s\n' "$1" "$("$fidelity" "$2" "$3" | awk '{ print $2 }')"
  }
  sanity "mod_safe against itself" "$source_dir/mod_safe.xm" "$source_dir/mod_safe.xm"
  sanity "mod_safe against silence" "$source_dir/mod_safe.xm" "$source_dir/sanity/silence.xm"
  sanity "mod_safe against tempo_bpm" "$source_dir/mod_safe.xm" "$source_dir/tempo_bpm.xm"
  sanity "mod_safe against linear_song" "$source_dir/mod_safe.xm" "$source_dir/linear_song.xm"
  sanity "mod_safe a semitone up" "$source_dir/mod_safe.xm" "$source_dir/sanity/transposed.xm"
  sanity "mod_safe 5% faster" "$source_dir/mod_safe.xm" "$source_dir/sanity/faster.xm"
  sanity "mod_safe 6 dB quieter" "$source_dir/mod_safe.xm" "$source_dir/sanity/quieter.xm"
fi
