# A data sender's measurement received by the listener of data senders, set up by hand through the
# shell: the listener made in the machine shop, its port set on its text page, the shop's points
# dropped into its route, the listener started on its run-object page; then one waveform and one
# parameter value sent by the test sender (bin/qxsender) over loopback, stored in the point of the
# collection by hand, listed on the point's signals page and told by the listener's event log
# page. To be sourced by walk.sh in its SQLite walk with QX running, after the collection by hand
# (collect.sh, whose point and query helpers it uses) and the views' steps (views.sh), before the
# walk's last quit.
#
# Not sourced yet: the steps up to the start pass (the pages, the port, the route with the
# collection's point, the start: the sender connects). The waits on the point's tables below cannot
# pass as written: the listener hands a message to the point's measurement objects as an ordinary
# record, their current data (the unnamed trend), which goes neither to the archive nor to the
# database value tables (the container test of the listener checks this, a machine of a machine
# model included: the waveform reaches the machine's own waveform object of the linked point).
# And a route point holds no parameter object (the route refuses such a point), so the value
# 12.5 of an unnamed parameter message has no target: the listener logs it as an invalid route
# (950/951) and stores it nowhere. The step is to check the point's current waveform (its signals
# page's current signal) and the listener's event log instead, and send no parameter value (or
# send it to a two-channel point's channel that has a parameter object).

LISTENER_PORT=5302              # the listener's port, set on its text page (5002 when made)
PARAMETER_VALUE=12.5            # the parameter value sent
# The listener's tabs (their middles): the text, run-object, event log and event log settings pages,
# then the routes (the event log settings only in configuration mode).
LISTENER_TABS=(316 470 645 850 1003)
PAGE_TEXT="600 300"             # the text page's text: its first line is the port
ROUTE_GRID="700 600"            # the routes page's point grid
RUN_RUNNING="262 282"           # the run-object page's state "Работает"
LISTENER_ROW="150 229"          # the shop's fifth child, the listener made here (the tree opened at the shop)
LISTENER_ROW_ANALYSIS="150 283" # the tree opened whole: the shop's last child, below the monitor
POINT_SECOND_SIGNAL=130x10+255+136  # the point's signals list, its second row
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

step "a waveform and a parameter value sent to the listener over loopback"
send() {
  local end rc
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    rc=0
    "$BUILD/bin/qxsender" --port "$LISTENER_PORT" "$@" >>"$OUT/qxsender.log" 2>&1 || rc=$?
    [ "$rc" != 0 ] || return 0
    [ "$rc" = 2 ] || fail "qxsender $* sent its message" "exit code $rc: $(tail -n 3 "$OUT/qxsender.log")"
    [ "$(date +%s)" -lt "$end" ] || fail "the listener on port $LISTENER_PORT within $STEP_TIMEOUT s" "no connection"
    sleep 0.5
  done
}
point_parameters() {
  sqlite3 "$db" "SELECT COUNT(*) FROM tparam_values v WHERE v.param_value = $PARAMETER_VALUE
    AND v.point_event_id IN (SELECT e.point_event_id $of_point)" 2>/dev/null || echo 0
}
send --type 1 --samples 8192
send --type 4 "$PARAMETER_VALUE"
end=$(($(date +%s) + STEP_TIMEOUT))
until [ "$(point_waves)" -ge 2 ] && [ "$(point_parameters)" -ge 1 ]; do
  [ "$(date +%s)" -lt "$end" ] ||
    fail "the sent waveform and value $PARAMETER_VALUE of the point Точка1 in $db within $STEP_TIMEOUT s" \
      "$(point_waves) waveforms, $(point_parameters) such values"
  sleep 0.5
done
waves=$(point_waves)
[ "$waves" = 2 ] || fail "the collected and the sent waveform of the point Точка1 in $db" "$waves"

step "analysis mode: the sent waveform on the point's signals page"
open_mode_menu
keys Down Return  # analysis
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $ROOT_ROW click 1
sleep "$SELECT_PAUSE"
press_until asterisk row_drawn "${LISTENER_ROW_ANALYSIS#* }" 120
settle
xdotool mousemove $MONITORED_POINT_ROW click 1
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $POINT_SIGNALS_TAB click 1
settle
wait_drawn listener-signal "$POINT_SECOND_SIGNAL" "the sent waveform, the point's second signal" >/dev/null

step "the listener's event log page tells of the sender"
xdotool mousemove $LISTENER_ROW_ANALYSIS click 1
sleep "$SELECT_PAUSE"
settle
open_page 2  # the text, run-object and event log pages, then the routes
wait_drawn listener-log "$LOG_ROWS" "the listener's event log" >/dev/null
