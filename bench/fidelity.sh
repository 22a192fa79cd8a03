#!/usr/bin/env bash
# Scores how alike the converted MODs sound to their XMs: converts every
# module with tavrel, renders both with libopenmpt and compares them with
# bench/fidelity (see the top of bench/fidelity.cpp for how the score is made).
#
#   bench/fidelity.sh          the modules of bench/make_fidelity_modules, then
#                              the real game songs of bench/real_songs.sh
#   bench/fidelity.sh made     the made modules only
#   bench/fidelity.sh real     the real songs only
#   bench/fidelity.sh DIR      the XM files in DIR instead (modules of your own;
#                              they stay where they are and never go into the
#                              repository)
#
# Builds into build-fidelity (installing libopenmpt-dev, libfftw3-dev and
# pkg-config when they are missing and this runs as root). Converts in the
# default mode (tavrel SRC DST) and, when this tavrel has it, in the faithful
# mode (tavrel --faithful SRC DST). Prints one table per set of modules, one
# line per module: the default and faithful scores, the XM's length, the
# MODs' lengths and the sum of the faithful mode's loss counts; "fail" where
# tavrel wrote no MOD (that counts as 0 in the mean), "-" where the mode is
# missing. Under each table: the mean, the minimum, how many score under 0.5
# and how many MODs play more than 2% longer or shorter than their XM, then
# the faithful mode's loss summary of every module that has one. After the
# made modules, the sanity checks of the meter itself.
#
# Environment: TAVREL_FIDELITY_BIN, a build directory to take tavrel,
# fidelity and make_fidelity_modules from instead of building;
# TAVREL_FIDELITY_DETAIL=1 to print the per-second scores of every pair.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=bench/meter_build.sh
source "$root/bench/meter_build.sh"
meter_build bench/fidelity.sh fidelity make_fidelity_modules || exit 1
tavrel=$bin/tavrel
fidelity=$bin/bench/fidelity

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-fidelity.XXXXXX")
trap 'rm -rf "$work"' EXIT

sets=()
case ${1:-} in
  "") sets=(made real) ;;
  made | real) sets=("$1") ;;
  *)
    if [ ! -d "$1" ]; then
      echo "bench/fidelity.sh: $1 is not a directory" >&2
      exit 1
    fi
    sets=("$1")
    ;;
esac

# `fidelity` prints "similarity S  length_xm X s  length_mod M s  drift D%".
score_of() { awk '{ print $2 }' <<<"$1"; }
length_a() { awk '{ print $4 }' <<<"$1"; }
length_b() { awk '{ print $7 }' <<<"$1"; }
# The loss summary's lines are "Loss: N what"; this is the sum of the Ns.
loss_count() { awk '$1 == "Loss:" && $2 ~ /^[0-9]+$/ { n += $2 } END { print n + 0 }' "$1"; }

# The restart position only shows when the song plays on past its end.
options_for() {
  case $1 in
    restart) echo "--repeat 1" ;;
    *) echo "" ;;
  esac
}

detail=${TAVREL_FIDELITY_DETAIL:-0}

# Converts with MODE ("" or --faithful) and scores; sets score, xm_length,
# mod_length, and leaves tavrel's stderr in $work/NAME.MODE.err.
score_pair() {
  local source=$1 name=$2 mode=$3 options=$4 out line
  out=$work/$name${mode:+.faithful}.mod
  score=fail; mod_length=-
  # shellcheck disable=SC2086
  if "$tavrel" $mode "$source" "$out" >/dev/null 2>"$work/$name${mode:+.faithful}.err" && [ -s "$out" ]; then
    # shellcheck disable=SC2086
    line=$("$fidelity" $options "$source" "$out") || line=""
    if [ -n "$line" ]; then
      score=$(score_of "$line"); xm_length=$(length_a "$line"); mod_length=$(length_b "$line")
      if [ "$detail" = 1 ]; then
        echo "$name, ${mode:-default}:"
        # shellcheck disable=SC2086
        "$fidelity" --detail $options "$source" "$out" | sed 's/^/    /'
      fi
    fi
  fi
}

# One table over the .xm files of a folder; MADE=1 for the made modules.
score_set() {
  local source_dir=$1 made=$2 title=$3 sources source name options
  shopt -s nullglob nocaseglob
  sources=("$source_dir"/*.xm)
  shopt -u nullglob nocaseglob
  if [ ${#sources[@]} -eq 0 ]; then
    echo "bench/fidelity.sh: no .xm files in $source_dir" >&2
    exit 1
  fi
  # The faithful mode is there when tavrel takes the option and writes a MOD.
  faithful=0
  if "$tavrel" --faithful "${sources[0]}" "$work/probe.mod" >/dev/null 2>&1 && [ -s "$work/probe.mod" ]; then
    faithful=1
  fi
  echo "$title"
  printf '%-22s %9s %9s %9s %9s %9s %7s\n' module default faithful xm_s mod_s faith_s losses
  : >"$work/scores"
  : >"$work/losses"
  for source in "${sources[@]}"; do
    name=$(basename "${source%.*}")
    options=""
    [ "$made" -eq 1 ] && options=$(options_for "$name")
    xm_length=-
    score_pair "$source" "$name" "" "$options"
    local default_score=$score default_length=$mod_length
    local faithful_score=- faithful_length=- losses=-
    if [ "$faithful" -eq 1 ]; then
      score_pair "$source" "$name" --faithful "$options"
      faithful_score=$score; faithful_length=$mod_length
      losses=$(loss_count "$work/$name.faithful.err")
      if [ "$losses" -gt 0 ]; then
        { echo "  $name:"; grep '^Loss' "$work/$name.faithful.err" | sed 's/^/    /'; } >>"$work/losses"
      fi
    fi
    printf '%-22s %9s %9s %9s %9s %9s %7s\n' "$name" "$default_score" "$faithful_score" "$xm_length" \
      "$default_length" "$faithful_length" "$losses"
    echo "$default_score $faithful_score $xm_length $default_length $faithful_length" >>"$work/scores"
  done
  # Column by column: "fail" scores 0; a length of "-" counts as outside 2%.
  awk -v faithful="$faithful" '
    function off(xm, mod) { return mod == "-" || xm == "-" || xm == 0 || (mod - xm) / xm > 0.02 || (xm - mod) / xm > 0.02 }
    {
      n++
      d = ($1 == "fail") ? 0 : $1; f = ($2 == "fail") ? 0 : $2
      sd += d; sf += f
      if (n == 1 || d < md) md = d
      if (n == 1 || f < mf) mf = f
      ld += d < 0.5; lf += f < 0.5
      od += off($3, $4); of += off($3, $5)
    }
    END {
      if (faithful != 1) { mf = "-"; lf = "-"; of = "-" }
      printf "%-22s %9.3f %9s\n", "mean", sd / n, faithful == 1 ? sprintf("%.3f", sf / n) : "-"
      printf "%-22s %9.3f %9s\n", "minimum", md, faithful == 1 ? sprintf("%.3f", mf) : "-"
      printf "%-22s %9d %9s\n", "under 0.5", ld, lf
      printf "%-22s %9d %9s\n", "length off by > 2%", od, of
    }' "$work/scores"
  [ "$faithful" -eq 1 ] || echo "(this tavrel has no --faithful mode)"
  if [ -s "$work/losses" ]; then
    echo "loss summaries, faithful mode:"
    cat "$work/losses"
  fi
}

# The meter itself: a module against itself must score 1, against silence
# and against another song low; a semitone or a 5% tempo off must show, and
# a level 6 dB lower must not.
sanity_checks() {
  local source_dir=$1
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
}

first=1
for set in "${sets[@]}"; do
  [ "$first" -eq 1 ] || echo
  first=0
  case $set in
    made)
      "$bin/bench/make_fidelity_modules" "$work/modules"
      score_set "$work/modules" 1 "made modules (bench/make_fidelity_modules):"
      sanity_checks "$work/modules"
      ;;
    real)
      songs=$("$root/bench/real_songs.sh" "$bin/real-songs")
      score_set "$songs" 0 "real songs (bench/real_songs.sh):"
      ;;
    *) score_set "$set" 0 "modules in $set:" ;;
  esac
done
