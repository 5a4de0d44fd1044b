#!/usr/bin/env bash
# Start-up time of the shell on an existing container: from starting QX to the plant tree drawn in
# its main window, the median of several starts. Runs the installation of a build tree (default:
# the user's tree, build/default) on a virtual X server of its own.
#
#   bash bench/qxstart.sh [BUILD] [STARTS]
#
# The first start creates the container through the logon dialog; the timed starts open it as the
# last container. "Drawn" is the moment of the first picture of the screen, once the main window
# shows, that the next picture 0.1 s later equals (the tree is filled when the window opens).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] || [ -z "${QX_BENCH_UNDER_XVFB:-}" ]; then
  QX_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi
BUILD=$(cd "${1:-$top/build/default}" && pwd)
starts=${2:-7}
OUT=$(mktemp -d "${TMPDIR:-/tmp}/qxstart.XXXXXX")
# shellcheck source=../tests/e2e/lib.sh
source "$top/tests/e2e/lib.sh"
export QX_HOME=$OUT/home
mkdir -p "$QX_HOME"
trap 'stop_qx_now; rm -rf "$OUT"' EXIT

bash "$top/scripts/register" "$BUILD" >"$OUT/register.log" 2>&1 || fail "every library registers"
start_qx
wait_window '^Открыть базу данных'
focus "$window"
type_text Bench
keys Return
wait_window '^Создать базу данных'
focus "$window"
keys alt+y
wait_window '^Выбор прибора сбора данных'
focus "$window"
keys Return
wait_window '^QX-Standard'
main=$window
focus "$main"
settle
keys ctrl+q
wait_qx_end

times=()
for i in $(seq 1 "$starts"); do
  t0=$(date +%s.%N)
  start_qx
  wait_window '^QX-Standard'
  main=$window
  # The start of the first capture that shows the final picture (the next one equals it).
  prev="" prev_at=""
  while :; do
    at=$(date +%s.%N)
    h=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
    [ "$h" != "$prev" ] || break
    prev=$h prev_at=$at
    sleep 0.1
  done
  times+=("$(awk -v a="$t0" -v b="$prev_at" 'BEGIN { printf "%.3f", b - a }')")
  focus "$main"
  keys ctrl+q
  wait_qx_end
done
printf '%s\n' "${times[@]}" | sort -n >"$OUT/times"
median=$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' "$OUT/times")
echo "QX start to plant tree drawn, $starts starts: median $median s (each: $(tr '\n' ' ' <"$OUT/times"))"
