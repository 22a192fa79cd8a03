# shellcheck shell=bash
# The build the meters share; sourced by bench/fidelity.sh and
# bench/amiga.sh, not run by itself.
#
#   meter_build CALLER TOOL...
#
# sets `bin` to a build directory holding tavrel and the bench/ TOOLs: the
# one in TAVREL_FIDELITY_BIN when that is set, else build-fidelity of this
# checkout, configured with the bench tools (-DTAVREL_BENCH=ON) and built
# after installing cmake, g++, make, pkg-config, libopenmpt-dev and
# libfftw3-dev when they are missing (as root). The build's output goes to
# build-fidelity/NAME-build.log (NAME: CALLER's file name without .sh), shown
# only when the build fails. Fails, saying so, when a tool is not there.
meter_build() {
  local caller=$1 root log tool
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -n "${TAVREL_FIDELITY_BIN:-}" ]; then
    bin=$TAVREL_FIDELITY_BIN
  else
    "$root/scripts/need-packages" "$caller" cmake g++ make pkg-config libopenmpt-dev libfftw3-dev
    bin=$root/build-fidelity
    mkdir -p "$bin"
    log=$bin/$(basename "$caller" .sh)-build.log
    if ! { cmake -S "$root" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DTAVREL_TESTS=OFF -DTAVREL_BENCH=ON &&
           cmake --build "$bin" -j 8 --target tavrel "$@"; } >"$log" 2>&1; then
      cat "$log" >&2
      return 1
    fi
  fi
  for tool in "$bin/tavrel" "${@/#/$bin/bench/}"; do
    if [ ! -x "$tool" ]; then
      echo "$caller: $tool is missing (is libopenmpt or fftw3 not found?)" >&2
      return 1
    fi
  done
}
