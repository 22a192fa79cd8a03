#!/usr/bin/env bash
# Gets real game songs for the fidelity meter: the XM files of Debian's
# heroes-sound-tracks, pekka-kana-2-data and rafkill-data (33 songs), fetched
# with apt-get download and unpacked with dpkg -x at run time. They are other
# people's music: they stay in the build folder and never go into the
# repository.
#
#   bench/real_songs.sh [DIR]     default: build-fidelity/real-songs
#
# Each song is DIR/PACKAGE-NAME.xm (heroes-menu.xm, pekka-intro.xm, ...), as
# two packages hold an intro.xm. A second run finds them there and fetches
# nothing. Prints DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-fidelity/real-songs}
packages=(heroes-sound-tracks pekka-kana-2-data rafkill-data)
stamp=$dir/.packages

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  echo "$dir"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-songs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get download needs the package lists; a fresh machine may have none.
if ! (cd "$work" && apt-get download -q "${packages[@]}") >"$work/apt.log" 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null
    (cd "$work" && apt-get download -q "${packages[@]}") >"$work/apt.log" 2>&1 || {
      cat "$work/apt.log" >&2; exit 1; }
  else
    cat "$work/apt.log" >&2
    echo "bench/real_songs.sh: apt-get download failed (run as root to update the package lists)" >&2
    exit 1
  fi
fi

mkdir -p "$dir"
for package in "${packages[@]}"; do
  dpkg -x "$work/${package}"_*.deb "$work/$package"
  prefix=${package%%-*}
  while IFS= read -r -d '' song; do
    cp "$song" "$dir/$prefix-$(basename "$song" | tr '[:upper:]' '[:lower:]')"
  done < <(find "$work/$package" -type f -iname '*.xm' -print0)
done
echo "${packages[*]}" >"$stamp"
echo "$dir"
