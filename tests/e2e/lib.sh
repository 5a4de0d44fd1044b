# Helpers of the end-to-end walks: the real programs of a build tree on an X server, driven from
# outside as a user would (keyboard and mouse through the X server with xdotool), checked through
# the X server's window tree and captures of the screen. Sourced by the walk scripts.
#
# The caller sets BUILD (the build tree, laid out as an installation) and OUT (the folder of this
# walk's pictures, logs and home); DISPLAY names the X server.

set -euo pipefail

# How long one step may wait for what it expects, in seconds (sanitized programs on a loaded
# 2-core machine start slowly).
STEP_TIMEOUT=${QX_E2E_STEP_TIMEOUT:-60}
step_no=0
step_name=""
qx_pid=""
qx_log=""

# The X libraries keep allocations to the end; leaks are checked by the offscreen tests.
export ASAN_OPTIONS=${QX_E2E_ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:intercept_tls_get_addr=0}
export QT_QPA_PLATFORM=xcb
unset QT_ACCESSIBILITY SESSION_MANAGER

step() {
  step_no=$((step_no + 1))
  step_name=$1
  printf '[%5.1f s] step %d: %s\n' "$(elapsed)" "$step_no" "$step_name"
}

start_time=$(date +%s.%N)
elapsed() { awk -v s="$start_time" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }'; }

# The titles of the windows that show now, one a line.
visible_windows() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    printf '  0x%x "%s" %s\n' "$w" "$(xdotool getwindowname "$w" 2>/dev/null || true)" \
      "$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')"
  done
}

shot() {
  local name
  name=$(printf '%02d-%s.png' "$step_no" "$1")
  import -window root "$OUT/$name" 2>/dev/null || true
  echo "$OUT/$name"
}

fail() {
  local pic w
  # An internal error's box shows its details (the failed call) in the failure's picture.
  for w in $(xdotool search --onlyvisible --name '^(Внутренняя ошибка|Internal error)$' 2>/dev/null); do
    focus "$w"
    keys Tab space
  done
  pic=$(shot failed)
  {
    echo "FAILED at step $step_no ($step_name)"
    echo "  expected: $1"
    [ $# -lt 2 ] || echo "  showed:   $2"
    echo "  windows on the screen:"
    visible_windows
    echo "  screen: $pic"
    if [ -n "$qx_log" ] && [ -s "$qx_log" ]; then
      echo "  last lines of $qx_log:"
      tail -n 20 "$qx_log" | sed 's/^/    /'
    fi
  } >&2
  stop_qx_now
  exit 1
}

# Waits until a window whose title matches the extended regular expression shows; its id goes to
# $window (not printed: a start tried again must happen in this shell, not in a subshell).
window=""
wait_window() {
  local pattern=$1 timeout=${2:-$STEP_TIMEOUT} end w
  end=$(($(date +%s) + timeout))
  while :; do
    for w in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
      # Mapped and with a size: drawn by now or at the next paint.
      if xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable'; then
        window=$w
        return 0
      fi
    done
    if [ -n "$qx_pid" ] && ! kill -0 "$qx_pid" 2>/dev/null; then
      # Seen rarely on a loaded machine: the program's first connection to the virtual server is
      # refused while the server serves every other client. Such a start is tried again.
      if [ "$qx_starts" -lt 3 ] && grep -q 'could not connect to display' "$qx_log" 2>/dev/null; then
        echo "  QX could not connect to $DISPLAY; started again" >&2
        sleep 1
        start_qx "${qx_args[@]}"
        continue
      fi
      qx_pid=""
      fail "a window titled /$pattern/" "QX ended"
    fi
    [ "$(date +%s)" -lt "$end" ] || fail "a window titled /$pattern/ within $timeout s" "none"
    sleep 0.2
  done
}

# Waits until no window whose title matches shows any more.
wait_gone() {
  local pattern=$1 timeout=${2:-$STEP_TIMEOUT} end
  end=$(($(date +%s) + timeout))
  while xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || fail "the window titled /$pattern/ closed within $timeout s" "it stays"
    sleep 0.2
  done
}

# The number of windows that show now (menus and their submenus are windows of their own).
window_count() { xdotool search --onlyvisible --name '' 2>/dev/null | grep -c '' || true; }

# Whether at least the given number of windows show within the given seconds.
window_count_within() {
  local want=$1 end
  end=$(($(date +%s) + $2))
  while [ "$(window_count)" -lt "$want" ]; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Waits until at least the given number of windows show (a menu opened by the last key).
wait_window_count() {
  local want=$1 end
  end=$(($(date +%s) + STEP_TIMEOUT))
  while [ "$(window_count)" -lt "$want" ]; do
    [ "$(date +%s)" -lt "$end" ] || fail "$want windows (a menu open) within $STEP_TIMEOUT s" "$(window_count)"
    sleep 0.1
  done
}

# Gives a window the keyboard (there is no window manager to do it) and puts the mouse over it.
focus() {
  local w=$1
  xdotool windowraise "$w" 2>/dev/null || true
  xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w" 2>/dev/null || true
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  sleep 0.1
}

keys() { xdotool key --clearmodifiers --delay 60 "$@"; sleep 0.2; }
type_text() { xdotool type --clearmodifiers --delay 30 "$1"; sleep 0.2; }

# Waits until the screen stops changing (the program has drawn what the last input asked for), for
# at most 3 s: a blinking text cursor never stops.
settle() {
  local before after tries=0
  before=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
  while [ $tries -lt 10 ]; do
    sleep 0.15
    after=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
    [ "$after" != "$before" ] || { [ -z "${QX_E2E_DEBUG:-}" ] || echo "settled after $tries" >&2; return 0; }
    before=$after
    tries=$((tries + 1))
  done
}

# Standard deviation of the grey levels of a region of a picture (0: a blank region).
region_contrast() {
  identify -format '%[fx:standard_deviation]' "$1[$2]" 2>/dev/null || echo 0
}
# The same of a region of the screen as it shows now. Only that region is read from the X server:
# a picture of the whole screen and its region read back cost about four times the CPU, which a
# loop that polls pays at every try.
screen_contrast() {
  import -window root -crop "$1" -format '%[fx:standard_deviation]' info:- 2>/dev/null || echo 0
}

qx_starts=0
qx_args=()
start_qx() {
  if [ "$qx_log" = "$OUT/qx-$step_no.log" ]; then
    qx_starts=$((qx_starts + 1))
  else
    qx_starts=1
  fi
  qx_args=("$@")
  qx_log=$OUT/qx-$step_no.log
  "$BUILD/bin/QX" "$@" >"$qx_log" 2>&1 &
  qx_pid=$!
}

# Waits for QX to end by itself.
wait_qx_end() {
  local timeout=${1:-$STEP_TIMEOUT} end rc=0
  end=$(($(date +%s) + timeout))
  while kill -0 "$qx_pid" 2>/dev/null; do
    [ "$(date +%s)" -lt "$end" ] || fail "QX ended within $timeout s" "it still runs"
    sleep 0.2
  done
  wait "$qx_pid" || rc=$?
  qx_pid=""
  [ "$rc" = 0 ] || fail "QX ended with status 0" "status $rc"
}

stop_qx_now() {
  if [ -n "$qx_pid" ] && kill -0 "$qx_pid" 2>/dev/null; then
    kill "$qx_pid" 2>/dev/null || true
    sleep 1
    kill -9 "$qx_pid" 2>/dev/null || true
  fi
  qx_pid=""
}
