# A route taken round the plant with a portable analyzer, through the shell as a user would: the
# seeded shop's PCX-45 analyzer "PCX-45 #2" and its route "Morning round" (the points 3H and 3V of
# the machine "Fan F-10", each with a waveform of 8192 samples up to 1000 Hz) loaded into a
# simulated PCX-45 (tests/qxe2epcx45, a program of its own on a pseudo-terminal, the installation's
# COM2: the page's default port) from the analyzer's communication page; the analyzer then measures
# the route's points, and the page reads the measurements back. The stored waveforms are read from
# the container's database and compared sample by sample with what the analyzer measured, at the
# analyzer's time; the machine's inspections page lists the reading. Sourced by walk.sh in its SQLite walk with QX running in
# analysis mode, after collect.sh and views.sh.

# Places on the main window (see walk.sh), the tree opened whole: the seeded shop's second machine,
# its two points, then the analyzer, below the rows collect.sh added to the walk's shop.
ALL_FAN_ROW="130 499"
ALL_ROUTE_ANALYZER_ROW="130 553"
PCX45_PORT_LINE=250x14+260+117   # the communication page's "COM-порт подсоединения прибора COM2"
PCX45_INFO=460x36+255+212        # the communication page's device information (version, clock, memory)
PCX45_ROUTE_ROWS=430x26+265+320  # its list of the routes in the analyzer: route 0, then those loaded
PCX45_LOADED_ROW="360 339"       # that list's second row, the route loaded
PCX45_READ="505 413"             # the list's "Читать данные"
PCX45_LOAD_ROUTE="648 472"       # "Загрузить маршрут", below the container's routes
PCX45_CONNECT="374 517"          # "Установить соединение" and "Разорвать соединение"
PCX45_BREAK="575 517"
# The analyzer's date of the measurements, 2026-01-05 09:30:00, in 100 ns from 1601 as the database
# keeps times.
MEASURED_TIME=134120790000000000

# The simulated analyzer on a pseudo-terminal: its input is a pipe the walk holds open (a line there
# takes it round the plant; it ends with the walk); the path of its port becomes the installation's
# COM2 (the serial ports map, imported as an administrator would).
pcx45_pid=""
start_pcx45() {
  rm -f "$OUT/pcx45.in"
  mkfifo "$OUT/pcx45.in"
  exec {pcx45_in}<>"$OUT/pcx45.in"
  "$BUILD/tests/qxe2epcx45" <"$OUT/pcx45.in" >"$OUT/pcx45.port" 2>"$OUT/pcx45.log" {pcx45_in}>&- &
  pcx45_pid=$!
  local end=$(($(date +%s) + STEP_TIMEOUT)) tty=""
  until tty=$(head -n 1 "$OUT/pcx45.port" 2>/dev/null) && [ -n "$tty" ]; do
    kill -0 "$pcx45_pid" 2>/dev/null || fail "qxe2epcx45 opens a pseudo-terminal" "$(cat "$OUT/pcx45.log")"
    [ "$(date +%s)" -lt "$end" ] || fail "qxe2epcx45's port within $STEP_TIMEOUT s" "none"
    sleep 0.2
  done
  cat >"$OUT/pcx45.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Devices\\SerialPorts]
"COM2"="$tty"
REG
  import_settings "$OUT/pcx45.reg"
}
stop_pcx45() {
  [ -n "$pcx45_pid" ] || return 0
  kill "$pcx45_pid" 2>/dev/null || true
  wait "$pcx45_pid" 2>/dev/null || true
  exec {pcx45_in}>&-
  pcx45_pid=""
}
# Waits until the analyzer's log has a line matching the extended regular expression.
wait_pcx45_log() {
  local end=$(($(date +%s) + STEP_TIMEOUT))
  until grep -Eq "$1" "$OUT/pcx45.log" 2>/dev/null; do
    [ "$(date +%s)" -lt "$end" ] || fail "$2 (qxe2epcx45: /$1/)" "$(tail -n 3 "$OUT/pcx45.log")"
    sleep 0.3
  done
}

step "a simulated PCX-45 on a pseudo-terminal, the installation's COM2"
start_pcx45

step "the seeded PCX-45 analyzer's communication page connects"
focus "$main"
xdotool mousemove $ROOT_ROW click 1
sleep "$SELECT_PAUSE"
press_until asterisk row_drawn "${ALL_ROUTE_ANALYZER_ROW#* }" "${ALL_ROUTE_ANALYZER_ROW%% *}"
settle
shot route-tree >/dev/null
xdotool mousemove $ALL_ROUTE_ANALYZER_ROW click 1
sleep "$SELECT_PAUSE"
wait_drawn route-analyzer-page "$PCX45_PORT_LINE" "the analyzer's port on its communication page" >/dev/null
settle
xdotool mousemove $PCX45_CONNECT click 1
wait_drawn pcx45-connected "$PCX45_INFO" "the analyzer's version, serial number, clock and memory" >/dev/null
wait_drawn pcx45-routes "$PCX45_ROUTE_ROWS" "the analyzer's route 0 in the page's list" >/dev/null

step "the route loaded into the analyzer"
xdotool mousemove $PCX45_LOAD_ROUTE click 1
wait_pcx45_log 'route [0-9]+ loaded with 2 points' "the route's header with two points written to the analyzer"
settle
shot route-loaded >/dev/null

# The analyzer disconnected, taken round the plant (a line to it) where it measures the route's
# points, and connected again: the page lists the route with its measured points.
step "the analyzer measures the route's points in the plant"
xdotool mousemove $PCX45_BREAK click 1
wait_blank "$PCX45_INFO" "the analyzer's information gone once disconnected"
echo >&"$pcx45_in"
wait_pcx45_log 'route [0-9]+ measured at 2 points' "both points of the route measured"
xdotool mousemove $PCX45_CONNECT click 1
wait_drawn pcx45-connected-again "$PCX45_INFO" "the analyzer's information once connected again" >/dev/null
wait_drawn pcx45-measured "$PCX45_ROUTE_ROWS" "the analyzer's routes in the page's list" >/dev/null

step "the route's measurements read back from the communication page"
db=$QX_HOME/containers/$container.db
of_fan_point() {
  echo "FROM twave_values v JOIN tpoint_events e ON e.point_event_id = v.point_event_id
    JOIN tpoints p ON p.point_setting_id = e.point_setting_id AND p.machine_id = e.machine_id
    WHERE p.point_name = '$1'"
}
fan_waves() {
  sqlite3 "$db" "SELECT COUNT(*) $(of_fan_point 3H) UNION ALL SELECT COUNT(*) $(of_fan_point 3V)" 2>/dev/null |
    paste -sd' ' || echo "0 0"
}
focus "$main"
xdotool mousemove $PCX45_LOADED_ROW click 1
settle
xdotool mousemove $PCX45_READ click 1
end=$(($(date +%s) + STEP_TIMEOUT))
until [ "$(fan_waves)" = "1 1" ]; do
  [ "$(date +%s)" -lt "$end" ] || fail "one waveform of each of the points 3H and 3V in $db within $STEP_TIMEOUT s" "$(fan_waves)"
  sleep 0.5
done
settle
shot route-read >/dev/null

# Point n of the route (3H first): 8192 samples of a sine of n x 25 Hz and 5 + 5 n m/s2 at 2560
# samples a second, each within half a count (1/256) of the sine.
step "the stored waveforms hold the analyzer's samples of each point"
for point in 3H:1 3V:2; do
  name=${point%%:*} n=${point#*:}
  when=$(sqlite3 "$db" "SELECT e.point_event_time $(of_fan_point "$name")")
  [ "$when" = "$MEASURED_TIME" ] || fail "the point $name measured at 2026-01-05 09:30 ($MEASURED_TIME)" "$when"
  check=$(sqlite3 "$db" "SELECT hex(d.wave_data) FROM twave_data d WHERE d.wave_data_id IN
      (SELECT v.wave_data_id $(of_fan_point "$name"))" | xxd -r -p | od -An -v -f -w4 | awk -v n="$n" '
    BEGIN { pi = atan2(0, -1) }
    { v = 0 + $1; want = (5 + 5 * n) * sin(2 * pi * 25 * n * i / 2560)
      if ((v - want) ^ 2 > (1 / 256) ^ 2 + 1e-9 && !bad) bad = sprintf("sample %d: %s, not %.5f", i, $1, want)
      i++ }
    END { if (bad) print bad; else print i " samples" }')
  [ "$check" = "8192 samples" ] ||
    fail "8192 samples of a $((25 * n)) Hz sine of $((5 + 5 * n)) m/s2 at the point $name" "$check"
done

# The fan's points sit on the machine itself (no element model above them): the machine's
# inspections page lists the reading as its inspection.
step "the fan's inspections page lists the route's reading"
xdotool mousemove $PCX45_BREAK click 1
settle
xdotool mousemove $ALL_FAN_ROW click 1
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $MACHINE_INSPECTIONS_TAB click 1
wait_drawn route-inspections "$INSPECTION_DATES" "the fan's inspection in its inspections list" >/dev/null
events=$(sqlite3 "$db" "SELECT COUNT(*) FROM tmachine_events m JOIN tpoint_events e ON e.machine_id = m.machine_id
  JOIN tpoints p ON p.point_setting_id = e.point_setting_id AND p.machine_id = e.machine_id
  WHERE p.point_name = '3H' AND m.event_time = $MEASURED_TIME")
[ "$events" = 1 ] || fail "one inspection of the fan at 2026-01-05 09:30 in $db" "$events"
stop_pcx45
