# Shared by scripts/test-protracker and bench/amiga.sh --protracker: pt2-clone
# (Debian's ProTracker 2.3D clone, command `protracker`) under Xvfb with SDL's
# dummy audio driver, seen through screenshots and driven with xdotool.
# Source it; it defines functions only. Every process it starts is ended by
# its own id.

pt2_packages=(xvfb pt2-clone xdotool imagemagick)
pt2_window_size=640x510

# pt2_start_display: starts Xvfb on a free display; sets DISPLAY and pt2_xvfb_pid.
pt2_start_display() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  pt2_xvfb_pid=$!
  local tries=0
  while [ ! -s "$fd_file" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  if [ ! -s "$fd_file" ]; then
    rm -f "$fd_file"
    echo "protracker: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$(head -n 1 "$fd_file")
  rm -f "$fd_file"
}

pt2_stop_display() {
  if [ -n "${pt2_xvfb_pid:-}" ]; then
    kill "$pt2_xvfb_pid" 2>/dev/null || true
    wait "$pt2_xvfb_pid" 2>/dev/null || true
  fi
  pt2_xvfb_pid=
}

# pt2_start HOME_DIR [MOD]: starts pt2-clone with HOME_DIR as its home (where
# MOD2WAV writes), loading MOD when given; waits for its window. Sets pt2_pid
# and pt2_x, pt2_y (the window's place on the screen).
pt2_start() {
  local home=$1
  shift
  (cd "$home" && HOME=$home SDL_AUDIODRIVER=dummy exec protracker "$@") >"$home/protracker.log" 2>&1 &
  pt2_pid=$!
  local window="" tries=0
  while [ -z "$window" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    window=$(xdotool search --name "ProTracker" 2>/dev/null | head -n 1) || window=""
    tries=$((tries + 1))
  done
  if [ -z "$window" ]; then
    echo "protracker: no window appeared" >&2
    return 1
  fi
  local geometry
  geometry=$(xdotool getwindowgeometry "$window")
  pt2_x=$(sed -n 's/.*Position: \([0-9]*\),.*/\1/p' <<<"$geometry")
  pt2_y=$(sed -n 's/.*Position: [0-9]*,\([0-9]*\).*/\1/p' <<<"$geometry")
  pt2_window=$window
  xdotool windowactivate "$window" >/dev/null 2>&1 || true
}

pt2_stop() {
  # It asks before it quits on SIGTERM, so it is killed outright.
  if [ -n "${pt2_pid:-}" ]; then
    kill -KILL "$pt2_pid" 2>/dev/null || true
    wait "$pt2_pid" 2>/dev/null || true
  fi
  pt2_pid=
}

# pt2_shot FILE: the window as a PNG.
pt2_shot() {
  import -window root -crop "${pt2_window_size}+${pt2_x}+${pt2_y}" +repage "$1"
}

# pt2_crop IN GEOMETRY OUT: a part of a window shot.
pt2_crop() {
  convert "$1" -crop "$2" +repage "$3"
}

# pt2_differing A B: how many pixels differ between two images of one size.
pt2_differing() {
  compare -metric AE "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
}

# pt2_click X Y: a click at X,Y of the window. pt2-clone reads the mouse
# once a frame, so the pointer moves first and the button is held a moment.
pt2_click() {
  local x=$((pt2_x + $1)) y=$((pt2_y + $2))
  xdotool mousemove $((x - 6)) $((y - 4))
  sleep 0.5
  xdotool mousemove "$x" "$y"
  sleep 0.5
  xdotool mousedown 1
  sleep 0.2
  xdotool mouseup 1
  sleep 1.5
}

# pt2_mod2wav HOME_DIR: renders the song loaded with MOD2WAV into a WAV in
# HOME_DIR (pt2-clone names it after the song) and prints its path once it is
# written; fails when none appears. A click pt2-clone missed is made again.
pt2_mod2wav() {
  local home=$1 tries wav="" before size
  # shellcheck disable=SC2086
  pt2_click $pt2_stop_button
  for tries in 1 2 3; do
    pt2_shot "$home/before.png"
    # shellcheck disable=SC2086
    pt2_click $pt2_mod2wav_button
    pt2_shot "$home/after.png"
    pt2_crop "$home/before.png" "$pt2_dialog_area" "$home/before-dialog.png"
    pt2_crop "$home/after.png" "$pt2_dialog_area" "$home/after-dialog.png"
    [ "$(pt2_differing "$home/before-dialog.png" "$home/after-dialog.png")" -gt 0 ] && break
  done
  for tries in 1 2 3; do
    # shellcheck disable=SC2086
    pt2_click $pt2_render_button
    for _ in $(seq 1 20); do
      wav=$(find "$home" -maxdepth 1 -name '*.wav' -size +0 | head -n 1)
      [ -n "$wav" ] && break
      sleep 0.5
    done
    [ -n "$wav" ] && break
  done
  rm -f "$home"/before*.png "$home"/after*.png
  [ -n "$wav" ] || return 1
  # Written when it stops growing.
  while :; do
    size=$(stat -c %s "$wav")
    sleep 1
    [ "$size" = "$(stat -c %s "$wav")" ] && break
  done
  echo "$wav"
}

# The places on pt2-clone's screen the scripts read and click.
pt2_status_area=160x17+170+250   # STATUS: ALL RIGHT, or what went wrong
pt2_song_area=640x235+0+275      # the pattern rows as they play
pt2_stop_button="412 11"
pt2_mod2wav_button="550 11"
pt2_render_button="390 179"      # RENDER TO WAV in the MOD2WAV dialog
pt2_dialog_area=330x100+275+90   # where the MOD2WAV dialog opens
