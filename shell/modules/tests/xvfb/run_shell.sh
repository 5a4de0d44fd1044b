#!/usr/bin/env bash
# Runs the shell program on the X server that xvfb-run started: waits for its main window (titled
# with the program's caption), saves a picture of it, checks that the picture is not one colour,
# presses the EXIT action's shortcut and passes on the program's exit status.
#   run_shell.sh QX-PROGRAM CAPTION PNG-FILE [program arguments...]
set -u
program=$1 caption=$2 png=$3
shift 3
# D-Bus, which Qt's X11 platform connects to, keeps its buffers to the end.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")/../../../.." && pwd)/scripts/lsan.supp"
"$program" "$@" &
pid=$!
# xdotool's search ends with an X error when a window it looks at goes away meanwhile (the
# shell's transient windows at start-up): search again until the window shows, for 60 s at most.
wid=""
for _ in $(seq 1 600); do
  wid=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$wid" ]; then
  echo "no window titled '$caption'" >&2
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 90
fi
# Under load the window can be found before it is mapped or painted: look again, for 60 s at most.
colours=0
for _ in $(seq 1 120); do
  if xwininfo -id "$wid" 2>/dev/null | grep -q "Map State: IsViewable" &&
      xwd -silent -id "$wid" 2>/dev/null | convert xwd:- "png:$png" 2>/dev/null; then
    colours=$(convert "$png" -format %k info: 2>/dev/null)
    [ "${colours:-0}" -gt 1 ] && break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
if ! xwininfo -id "$wid" 2>/dev/null | grep -q "Map State: IsViewable"; then
  echo "window $wid is not mapped" >&2
  kill "$pid"; wait "$pid"; exit 91
fi
if [ "${colours:-0}" -le 1 ]; then
  echo "the picture has $colours colour(s)" >&2
  kill "$pid"; wait "$pid"; exit 92
fi
xdotool windowfocus --sync "$wid" key --clearmodifiers ctrl+q
timeout 60 tail --pid="$pid" -f /dev/null
wait "$pid"
