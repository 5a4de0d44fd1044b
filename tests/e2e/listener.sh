# A data sender's measurement received by the listener of data senders, set up by hand through the
# shell: the listener made in the machine shop, its port set on its text page, the shop's points
# dropped into its route, the listener started on its run-object page; then one waveform sent by the
# test sender (bin/qxsender) over loopback, and the listener's event log page read, as a screen
# reader reads it, for its records of the sender's connection. The listener hands a message to its
# route points' measurement objects as their current data (the unnamed trend of each waveform
# object, not an archived inspection, so nothing of it reaches the database value tables):
# check_sent_waveform reads it back with the walk's reader (tests/qxe2ecurrent) once QX has closed,
# sample by sample, with the message's time and the listener's records of the connection. To be
# sourced by walk.sh in its SQLite walk with QX running, after the collection by hand (collect.sh)
# and the views' steps, before the walk's last quit.

LISTENER_PORT=5302              # the listener's port, set on its text page (5002 when made)
SENT_TIME="2026-12-20 08:15:30.250"  # the time of the sent waveform (no zone: taken as it stands)
# The listener's tabs (their middles): the text, run-object, event log and event log settings pages,
# then the routes (the event log settings only in configuration mode).
LISTENER_TABS=(316 470 645 850 1003)
PAGE_TEXT="600 300"             # the text page's text: its first line is the port
ROUTE_GRID="700 600"            # the routes page's point grid
RUN_RUNNING="262 282"           # the run-object page's state "Работает"
LISTENER_ROW="150 229"          # the shop's fifth child, the listener made here (the tree opened at the shop)
LOG_ROWS=400x30+245+150         # the event log page's list, its first rows
ROUTE_TITLE='^Маршрут$'

# Answers the boxes a page may show within two seconds (its warnings, a question to keep changes).
answer_boxes() {
  local w title
  sleep 1
  for title in "$BOX_TITLE" "$POINTS_TITLE" "$ROUTE_TITLE"; do
    w=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1) || true
    [ -z "$w" ] || { shot "box-$(date +%s)" >/dev/null; focus "$w"; keys Return; wait_unmapped "$w"; }
  done
}
# The listener's pages saved: another object selected (the shop), then the listener again.
save_pages() {
  settle
  xdotool mousemove $SHOP_ROW click 1
  answer_boxes
  sleep "$SELECT_PAUSE"
  settle
  xdotool mousemove $LISTENER_ROW click 1
  sleep "$SELECT_PAUSE"
  settle
}
# The selected object's page at the given place of its tab bar (0: the first).
open_page() {
  xdotool mousemove ${LISTENER_TABS[$1]} 83 click 1
  settle
  answer_boxes
}

step "configuration mode: the data senders' listener under the machine shop"
focus "$main"
open_mode_menu
keys Down Down Return  # configuration
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $PLANTS_TAB click 1
sleep "$SELECT_PAUSE"
# The walk's plant opened (closed, the seeded plant stands below it; opened, its shop's four children
# push the seeded plant down to the eighth row).
xdotool mousemove $PLANT_ROW click 1
sleep "$SELECT_PAUSE"
press_until Right row_drawn 229 60
xdotool mousemove $SHOP_ROW click 1
sleep "$SELECT_PAUSE"
create_child 6 "$SHOP_ROW"  # Machine, DRK-210, DRK-220, DRK-740, PCX-25, PCX-45, the listener
wait_drawn listener-made "$PAGES_AREA" "the new listener's pages" >/dev/null
settle

# Its pages in configuration mode: the text, run-object, event log and event log settings pages,
# then the routes.
step "the listener's port on its text page"
open_page 0
xdotool mousemove $PAGE_TEXT click 1
keys ctrl+Home shift+End
type_text "\"Port\"=int: $LISTENER_PORT"
settle
shot listener-port >/dev/null
save_pages

step "the machine shop's points dropped into the listener's route"
open_page 4
shot listener-routes >/dev/null
# The shop dragged from the tree (its points: the point of the collection by hand) onto the grid.
xdotool mousemove $SHOP_ROW mousedown 1
sleep 0.1
xdotool mousemove 160 145
sleep 0.1
xdotool mousemove 200 160
sleep 0.2
xdotool mousemove 400 400
sleep 0.2
xdotool mousemove ${ROUTE_GRID% *} $((${ROUTE_GRID#* } - 5))
sleep 0.5
xdotool mousemove $ROUTE_GRID
sleep 0.5
xdotool mouseup 1
settle
answer_boxes
shot listener-route-point >/dev/null
save_pages

step "the listener started on its run-object page"
open_page 1
xdotool mousemove $RUN_RUNNING click 1
settle
shot listener-running >/dev/null
save_pages

step "a waveform sent to the listener over loopback"
# The sender's default waveform: 8192 samples of a 50 Hz sine of amplitude 1 at 25600 samples a
# second (16 whole periods: its mean is 0). The listener is up once a connection is taken.
end=$(($(date +%s) + STEP_TIMEOUT))
while :; do
  rc=0
  "$BUILD/bin/qxsender" --port "$LISTENER_PORT" --type 1 --time "$SENT_TIME" >>"$OUT/qxsender.log" 2>&1 || rc=$?
  [ "$rc" != 0 ] || break
  [ "$rc" = 2 ] || fail "qxsender sent its waveform" "exit code $rc: $(tail -n 3 "$OUT/qxsender.log")"
  [ "$(date +%s)" -lt "$end" ] || fail "the listener on port $LISTENER_PORT within $STEP_TIMEOUT s" "no connection"
  sleep 0.5
done

step "the listener's event log page tells of the sender"
settle
xdotool mousemove $SHOP_ROW click 1
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $LISTENER_ROW click 1
sleep "$SELECT_PAUSE"
settle
open_page 2  # the text, run-object and event log pages, then the settings and the routes
wait_drawn listener-log "$LOG_ROWS" "the listener's event log" >/dev/null
# The list's cells as a screen reader reads them: the records of the sender's connection and of its
# end, from this listener (their source: its path in the container).
end=$(($(date +%s) + STEP_TIMEOUT))
while :; do
  cells=$(for role in "tree table" tree; do
    /usr/bin/python3 "$here/readouts.py" "$qx_pid" "$role" 2>>"$OUT/readouts.log"
  done | cut -f3)
  if printf '%s\n' "$cells" | grep -qx 'Клиент подключен\.\.\.' &&
    printf '%s\n' "$cells" | grep -qx 'Клиент отключен\.\.\.' &&
    printf '%s\n' "$cells" | grep -q 'Предприятие 1\\Цех 1\\Эмулятор данных (сокеты) 1$'; then
    break
  fi
  [ "$(date +%s)" -lt "$end" ] ||
    fail "the event log page lists the listener's records of the sender's connection and its end" \
      "$(printf '%s\n' "$cells" | grep -E 'Клиент|сокеты' | head -n 5)"
  sleep 0.5
done
/usr/bin/python3 "$here/readouts.py" --done

# Run with QX closed: the point's waveform object holds the sent samples (about their mean, which
# is 0) at the message's time, and the container's event log the listener's records of the
# sender's connection from loopback and of its end.
check_sent_waveform() {
  step "the sent waveform is the current data of the route's point, sample by sample"
  local rc=0 line
  timeout "$STEP_TIMEOUT" "$BUILD/tests/qxe2ecurrent" "$container" "$OUT/current.txt" >"$OUT/current.log" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "qxe2ecurrent reads the container" "status $rc: $(tail -n 3 "$OUT/current.log")"
  line=$(grep -E '^wave .*\\Точка1 ' "$OUT/current.txt" | head -n 1)
  [ -n "$line" ] || fail "the point Точка1 in the listener's route" "$(cut -c1-120 "$OUT/current.txt")"
  check=$(printf '%s\n' "$line" | awk -v when="${SENT_TIME}" '
    BEGIN { pi = atan2(0, -1) }
    {
      # wave PATH DATE TIME COUNT SAMPLES...: read from the end (a path may hold blanks).
      k = NF - 8192
      if (k < 5 || $k != 8192) { print "not 8192 samples: " substr($0, 1, 200); exit }
      if ($(k - 2) " " $(k - 1) != when) { print "time " $(k - 2) " " $(k - 1); exit }
      for (i = 0; i < 8192; i++) {
        want = sin(2 * pi * 50 * i / 25600)
        if (($(k + 1 + i) - want) ^ 2 > 1e-10) { printf "sample %d: %s, not %.6f\n", i, $(k + 1 + i), want; exit }
      }
      print "8192 samples"
    }')
  [ "$check" = "8192 samples" ] || fail "8192 samples of the sent 50 Hz sine at $SENT_TIME at the point Точка1" "$check"
  grep -q '^log 900/904 127\.0\.0\.1$' "$OUT/current.txt" ||
    fail "the listener's record of the sender's connection from 127.0.0.1" "$(grep '^log' "$OUT/current.txt" | head -n 5)"
  grep -q '^log 900/905 127\.0\.0\.1$' "$OUT/current.txt" ||
    fail "the listener's record of the sender's disconnection" "$(grep '^log' "$OUT/current.txt" | head -n 5)"
}
