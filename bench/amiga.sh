#!/usr/bin/env bash
# Measures the Amiga target on real songs (bench/real_songs.sh fetches them at
# run time; they never go into the repository), or on the XM files of DIR:
#
#   bench/amiga.sh [--protracker] [DIR]
#
# For each song: the faithful MOD's score and the Amiga MOD's (libopenmpt
# renderings against the XM, bench/fidelity), the Amiga MOD's with each voice
# rule (bench/fold_rules), its length against the XM's, whether it passes
# `tavrel --check` plain and with --sample-memory=400 (converted so), its
# channels in the XM, and the time of both conversions. Then the means.
# --protracker also renders each Amiga MOD with pt2-clone's MOD2WAV (under
# Xvfb, driven with xdotool: scripts/protracker-lib.sh) and scores that WAV
# against the XM played at the Amiga's clock; it takes a few seconds a song.
#
# Environment: TAVREL_FIDELITY_BIN, a build directory with tavrel,
# bench/fidelity and bench/fold_rules, instead of building build-fidelity.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
protracker=0
if [ "${1:-}" = "--protracker" ]; then
  protracker=1
  shift
fi

# shellcheck source=bench/meter_build.sh
source "$root/bench/meter_build.sh"
meter_build bench/amiga.sh fidelity fold_rules || exit 1
if [ $# -ge 1 ]; then
  songs=$1
else
  songs=$("$root/bench/real_songs.sh" "$bin/real-songs")
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-amiga.XXXXXX")
if [ "$protracker" -eq 1 ]; then
  # shellcheck source=scripts/protracker-lib.sh
  source "$root/scripts/protracker-lib.sh"
  "$root/scripts/need-packages" bench/amiga.sh "${pt2_packages[@]}"
  pt2_start_display
fi
cleanup() {
  if [ "$protracker" -eq 1 ]; then pt2_stop; pt2_stop_display; fi
  rm -rf "$work"
}
trap cleanup EXIT

rules=(plain oldest quietest least_heard)
score() { "$bin/bench/fidelity" "$@" | awk '{ print $2, $4, $7 }'; }
seconds() {  # seconds COMMAND...: the best of three runs, in milliseconds
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N); "$@" >/dev/null 2>&1; end=$(date +%s%N)
    local ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# One song's line; run for several songs at once.
measure() {
  local source=$1 name
  name=$(basename "${source%.*}")
  local out=$work/$name
  mkdir -p "$out"
  local channels
  channels=$("$bin/tavrel" "$source" /dev/null 2>/dev/null | sed -n 's/^Channels://p')
  "$bin/tavrel" -q --faithful "$source" "$out/faithful.mod" >/dev/null 2>&1 || true
  "$bin/tavrel" -q --amiga "$source" "$out/amiga.mod" >/dev/null 2>&1 || true
  "$bin/tavrel" -q --amiga --sample-memory=400 "$source" "$out/400.mod" >/dev/null 2>&1 || true
  local faithful=fail amiga=fail xm_s=- amiga_s=- check=fail check400=fail
  [ -s "$out/faithful.mod" ] && faithful=$(score "$source" "$out/faithful.mod" | cut -d' ' -f1)
  if [ -s "$out/amiga.mod" ]; then
    read -r amiga xm_s amiga_s <<<"$(score "$source" "$out/amiga.mod")"
    "$bin/tavrel" --check "$out/amiga.mod" >/dev/null && check=ok
  fi
  [ -s "$out/400.mod" ] && "$bin/tavrel" --check --sample-memory=400 "$out/400.mod" >/dev/null && check400=ok
  local by_rule=()
  for rule in "${rules[@]}"; do
    if "$bin/bench/fold_rules" "$rule" "$source" "$out/$rule.mod" 2>/dev/null; then
      by_rule+=("$(score "$source" "$out/$rule.mod" | cut -d' ' -f1)")
    else
      by_rule+=(fail)
    fi
  done
  local t_faithful t_amiga
  t_faithful=$(seconds "$bin/tavrel" -q --faithful "$source" "$out/t.mod")
  t_amiga=$(seconds "$bin/tavrel" -q --amiga "$source" "$out/t.mod")
  printf '%-20s %3s %8s %8s %8s %8s %8s %8s %8s %8s %5s %6s %4s %4s\n' "$name" "$channels" "$faithful" "$amiga" \
    "${by_rule[@]}" "$xm_s" "$amiga_s" "$check" "$check400" "$t_faithful" "$t_amiga"
}
export -f measure score seconds
export bin work
export rules_list="${rules[*]}"

printf '%-20s %3s %8s %8s %8s %8s %8s %8s %8s %8s %5s %6s %4s %4s\n' song ch faithful amiga "${rules[@]}" xm_s mod_s check 400k f_ms a_ms
shopt -s nullglob nocaseglob
sources=("$songs"/*.xm)
lines=$(for source in "${sources[@]}"; do printf '%s\0' "$source"; done |
  xargs -0 -P 8 -I{} bash -c 'rules=($rules_list); measure "$1"' _ {} | sort)
echo "$lines"
awk '
  { n++; for (k = 3; k <= 8; k++) sum[k] += ($k == "fail" ? 0 : $k)
    if ($2 <= 4) { small++; if ($4 < $3 - 0.05) far++ }
    if ($9 > 0 && (($10 - $9) / $9 > 0.02 || ($9 - $10) / $9 > 0.02)) off++
    if ($11 != "ok") bad++; if ($12 != "ok") bad400++; tf += $13; ta += $14 }
  END {
    printf "%-20s %3s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n", "mean", "", sum[3]/n, sum[4]/n, sum[5]/n, sum[6]/n, sum[7]/n, sum[8]/n
    printf "songs: %d; failing --check: %d, with 400 KiB: %d; lengths off by more than 2%%: %d\n", n, bad, bad400, off
    printf "songs of at most 4 channels: %d, more than 0.05 under their faithful MOD: %d\n", small, far
    printf "conversion time, all songs: faithful %d ms, amiga %d ms (%.2f times)\n", tf, ta, (tf > 0 ? ta / tf : 0)
  }' <<<"$lines"

if [ "$protracker" -eq 1 ]; then
  echo
  echo "pt2-clone's MOD2WAV against the XM at the Amiga clock:"
  home=$work/pt2-home
  mkdir -p "$home"
  total=0; count=0
  for source in "${sources[@]}"; do
    name=$(basename "${source%.*}")
    mod=$work/$name/amiga.mod
    [ -s "$mod" ] || continue
    rm -f "$home"/*.wav
    pt2_start "$home" "$mod" || { echo "$name: pt2-clone did not start"; pt2_stop; continue; }
    sleep 1
    wav=$(pt2_mod2wav "$home") || wav=""
    pt2_stop
    if [ -z "$wav" ]; then
      echo "$name: no WAV"
      continue
    fi
    line=$("$bin/bench/fidelity" "$source" "$wav")
    printf '%-20s %s\n' "$name" "$line"
    total=$(awk -v a="$total" -v b="$(awk '{ print $2 }' <<<"$line")" 'BEGIN { print a + b }')
    count=$((count + 1))
  done
  [ "$count" -gt 0 ] && awk -v s="$total" -v n="$count" 'BEGIN { printf "mean of %d MOD2WAV renderings: %.3f\n", n, s / n }'
fi
