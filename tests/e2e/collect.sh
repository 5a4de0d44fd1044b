# Collecting from a simulated device, as a user would: a DRK-411 online monitor
# (tests/qxe2emonitor, a program of its own speaking the monitor's PROFIBUS frames on a
# pseudo-terminal) installed in a machine through its machine model, its channel mapped to the
# model's point, its link set on its page (monitor_set_up). The SQLite walk then takes one
# inspection by hand from the monitor's connection page (collect_by_hand); the server walk runs
# the scheduled collection program beside the shell, which holds the container on the container
# server all the while, and the shell's page refreshed shows what it collected
# (collect_scheduled). Sourced by walk.sh; the functions run with QX running (the tree's first
# shop holding the walk's machine and two collectors), before the walk's last quit.

# Places on the main window (see walk.sh).
MODELS_TAB_SCROLLED="78 81"     # the machine models tab while the element models tab is chosen
MODEL_TYPE_COMBO="609 140"      # a model's device type (an element or machine model's first page)
MODEL_TYPE_DRK411="558 266"     # its list's entry "Монитор DRK-411"
# The rows of the models made here: in the SQLite walk the seeded "Pump model" and element model
# come before them, in the server walk only the walk's own element model (set by the caller).
NEW_MODEL_ROW="100 139"         # the second machine model (below "Pump model", closed)
ADD_ELEMENT_TITLE='^Добавить'   # the machine model's element model list (its Add command)
ADD_ELEMENT_ROW="70 63"         # that list's third element model, the one made here
ADD_ELEMENT_BUTTON="255 273"    # its buttons "Добавить" and "Закрыть"
ADD_ELEMENT_CLOSE="343 273"
CHANNEL_1_CODE="340 283"        # the monitor page's first vibration channel, its point code
CHANNEL_1_POINT="412 294"       # the only entry of that cell's menu, the model's point
CHANNEL_1_ROW=320x12+285+277    # that channel's row (code and name)
MACHINE_MODEL_COMBO="525 135"   # a machine's model on its first page
MACHINE_MODEL_SECOND="437 115"  # that list's second model, the one made here
NEW_MACHINE_ROW="150 211"       # the shop's fourth child, the machine made here
MONITOR_LINK_ROW="150 248"      # below it: the element, then the monitor (the tree opened whole)
LINK_ADDRESS="340 209"          # the monitor's link settings on its page: address and port
LINK_PORT="481 209"
MONITORED_POINT_ROW="150 248"   # in analysis mode the element's point comes before the monitor
MONITOR_LINK_ROW_ANALYSIS="150 265"
LINK_LINE=220x12+265+131        # the connection page's "Адрес:3 Порт:12 Скорость:115200"
CONNECT_BUTTON="571 410"        # its "Установить соединение..." and "Собрать обследование..."
COLLECT_BUTTON="759 472"
MONITOR_INFO=200x60+285+225     # the monitor's type, number, version and clock, once connected
CONNECTING_TITLE='^Установление соединения$'
COLLECTING_TITLE='^Сбор обследований$'
POINT_SIGNALS_TAB="368 83"      # a point's second page in analysis mode, its signals
POINT_SIGNAL_ROW=130x10+255+118 # the signals list's first row
REFRESH_KEY=F5                  # the View menu's Refresh: the shown object's pages read again

# The simulated monitor on a pseudo-terminal: its input is a pipe the walk holds open (so it ends
# with the walk); the path of the port becomes COM12 of the installation whose home is given (the
# serial ports map, imported as an administrator would): the home of the process that drives the
# device, the shell's own or the container server's.
monitor_pid=""
start_monitor() {
  local home=$1
  rm -f "$OUT/monitor.in"
  mkfifo "$OUT/monitor.in"
  exec {monitor_in}<>"$OUT/monitor.in"
  # The monitor's own copy of the walk's end is closed: its input then ends with the walk.
  "$BUILD/tests/qxe2emonitor" <"$OUT/monitor.in" >"$OUT/monitor.port" 2>"$OUT/monitor.log" {monitor_in}>&- &
  monitor_pid=$!
  local end=$(($(date +%s) + STEP_TIMEOUT)) tty=""
  until tty=$(head -n 1 "$OUT/monitor.port" 2>/dev/null) && [ -n "$tty" ]; do
    kill -0 "$monitor_pid" 2>/dev/null || fail "qxe2emonitor opens a pseudo-terminal" "$(cat "$OUT/monitor.log")"
    [ "$(date +%s)" -lt "$end" ] || fail "qxe2emonitor's port within $STEP_TIMEOUT s" "none"
    sleep 0.2
  done
  cat >"$OUT/serial.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Devices\\SerialPorts]
"COM12"="$tty"
REG
  QX_HOME=$home import_settings "$OUT/serial.reg"
}
stop_monitor() {
  [ -n "$monitor_pid" ] || return 0
  kill "$monitor_pid" 2>/dev/null || true
  wait "$monitor_pid" 2>/dev/null || true
  exec {monitor_in}>&-
  monitor_pid=""
}
# Answers a box of the title when one shows within a second (a page that asks to keep its changes).
answer_if_asked() {
  local w
  sleep 1
  w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
  [ -z "$w" ] || { focus "$w"; keys Return; wait_unmapped "$w"; }
}
# Chooses the device type DRK-411 on the model's first page.
model_type_drk411() {
  xdotool mousemove $MODEL_TYPE_COMBO click 1
  settle
  xdotool mousemove $MODEL_TYPE_DRK411 click 1
  settle
}

# Through the shell in configuration mode: an element model measured by the DRK-411 with a point,
# a machine model of the same device with that element model and a DRK-411 monitor whose first
# channel is mapped to the point, and a machine of that model in the machine shop, the monitor's
# link (station 3 on COM12) set on its page.
monitor_set_up() {
  step "configuration mode: an element model measured by a DRK-411 monitor, with a point"
  focus "$main"
  open_mode_menu
  keys Down Down Return  # configuration
  sleep "$SELECT_PAUSE"
  settle
  xdotool mousemove $ELEMENTS_TAB click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $ROOT_ROW click 1
  sleep "$SELECT_PAUSE"
  create_child 0 "$ROOT_ROW"
  wait_drawn monitored-element "$PAGES_AREA" "the new element model's pages" >/dev/null
  settle
  model_type_drk411
  xdotool mousemove $POINTS_TAB click 1
  answer_box "$POINTS_TITLE"
  wait_gone "$POINTS_TITLE"
  xdotool mousemove $POINTS_GRID click 1
  keys ctrl+p  # a velocity point of the delivered defaults: 1000 Hz, 8192 samples
  settle
  shot monitored-element-point >/dev/null
  xdotool mousemove $ROOT_ROW click 1
  answer_box "$POINTS_TITLE"  # save the changes?
  wait_gone "$POINTS_TITLE"
  settle

  step "a machine model of the same device takes the element model and a DRK-411 monitor"
  xdotool mousemove $MODELS_TAB_SCROLLED click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $ROOT_ROW click 1
  sleep "$SELECT_PAUSE"
  create_child 0 "$ROOT_ROW"
  wait_drawn monitored-model "$PAGES_AREA" "the new machine model's pages" >/dev/null
  settle
  model_type_drk411
  xdotool mousemove $NEW_MODEL_ROW click 1
  sleep "$SELECT_PAUSE"
  keys Insert
  wait_window_count 3
  keys Down Down Return  # "Добавить": the element models
  wait_window "$ADD_ELEMENT_TITLE"
  add_dialog=$window
  xdotool mousemove $ADD_ELEMENT_ROW click 1
  sleep 0.5
  xdotool mousemove $ADD_ELEMENT_BUTTON click 1
  sleep 1
  shot element-added >/dev/null
  xdotool mousemove $ADD_ELEMENT_CLOSE click 1
  wait_unmapped "$add_dialog"
  xdotool mousemove $NEW_MODEL_ROW click 1
  sleep "$SELECT_PAUSE"
  create_child 0 "$NEW_MODEL_ROW"  # the first entry offered: the DRK-411 (the DRK-410 is not)
  wait_drawn model-monitor "$PAGES_AREA" "the monitor's page" >/dev/null
  settle

  step "the monitor's first channel mapped to the model's point on its page"
  xdotool mousemove $CHANNEL_1_CODE click 1
  settle
  xdotool mousemove $CHANNEL_1_CODE click 3
  sleep 1
  xdotool mousemove $CHANNEL_1_POINT click 1
  wait_drawn channel-mapped "$CHANNEL_1_ROW" "the point's code and name on channel 1" >/dev/null
  xdotool mousemove $NEW_MODEL_ROW click 1  # saves the page
  answer_if_asked "$BOX_TITLE"
  settle

  step "a machine of that model in the machine shop: the monitor's link settings on its page"
  xdotool mousemove $PLANTS_TAB click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $ROOT_ROW click 1
  sleep "$SELECT_PAUSE"
  keys asterisk
  settle
  xdotool mousemove $SHOP_ROW click 1
  sleep "$SELECT_PAUSE"
  create_child 0 "$SHOP_ROW"
  wait_drawn monitored-machine "$PAGES_AREA" "the new machine's pages" >/dev/null
  settle
  xdotool mousemove $MACHINE_MODEL_COMBO click 1
  settle
  xdotool mousemove $MACHINE_MODEL_SECOND click 1
  settle
  xdotool mousemove $SHOP_ROW click 1  # saves the page
  answer_if_asked "$BOX_TITLE"
  settle
  xdotool mousemove $NEW_MACHINE_ROW click 1
  sleep "$SELECT_PAUSE"
  keys Right
  settle
  xdotool mousemove $MONITOR_LINK_ROW click 1
  sleep "$SELECT_PAUSE"
  wait_drawn monitor-link "$PAGES_AREA" "the installed monitor's page" >/dev/null
  settle
  # Station 3 on COM12, the simulated monitor's.
  xdotool mousemove $LINK_ADDRESS click --repeat 3 1
  keys ctrl+a
  type_text 3
  xdotool mousemove $LINK_PORT click --repeat 3 1
  keys ctrl+a
  type_text 12
  settle
  shot monitor-link-set >/dev/null
  xdotool mousemove $NEW_MACHINE_ROW click 1  # saves the page
  answer_if_asked "$BOX_TITLE"
  settle
}

# Analysis mode chosen from the Mode menu, the plant tree opened whole down to the monitor (a key
# is lost while the root's pages load).
analysis_tree_opened() {
  open_mode_menu
  keys Down Return  # analysis
  sleep "$SELECT_PAUSE"
  settle
  xdotool mousemove $ROOT_ROW click 1
  sleep "$SELECT_PAUSE"
  press_until asterisk row_drawn "${MONITOR_LINK_ROW_ANALYSIS#* }" 120
  settle
}

# The point's waveforms and its largest overall value in the container's database (an SQLite file
# beside the running programs, the one given).
of_point="FROM tpoint_events e JOIN tpoints p ON p.point_setting_id = e.point_setting_id AND p.machine_id = e.machine_id
  WHERE p.point_name = 'Точка1'"
point_waves() {
  sqlite3 "$1" "SELECT COUNT(*) FROM twave_values w WHERE w.point_event_id IN (SELECT e.point_event_id $of_point)" \
    2>/dev/null || echo 0
}
# One waveform of the point and its overall velocity, the sine's RMS of 100 / sqrt(2) mm/s (the raw
# samples' offset is not a vibration).
check_point_collected() {
  local db=$1 waves overall
  waves=$(point_waves "$db")
  [ "$waves" = 1 ] || fail "one waveform of the point Точка1 in $db" "$waves"
  overall=$(sqlite3 "$db" "SELECT MAX(v.param_value) FROM tparam_values v WHERE v.point_event_id IN (SELECT e.point_event_id $of_point)")
  awk -v v="${overall:-0}" 'BEGIN { exit !(v > 70.2 && v < 71.2) }' ||
    fail "the overall velocity 70.7 mm/s of the point Точка1" "${overall:-none}"
}
# The monitored point selected in the tree opened whole (analysis mode), its signals page in front.
point_signals_page() {
  focus "$main"
  xdotool mousemove $MONITORED_POINT_ROW click 1
  sleep "$SELECT_PAUSE"
  settle
  xdotool mousemove $POINT_SIGNALS_TAB click 1
  settle
}

# The SQLite walk: the monitor on the shell's own COM12, connected and collected by hand from its
# connection page; the inspection is written to the container's database as it is read.
collect_by_hand() {
  monitor_set_up

  step "a simulated DRK-411 on a pseudo-terminal, the installation's COM12"
  start_monitor "$QX_HOME"

  step "analysis mode: the monitor's connection page connects"
  analysis_tree_opened
  xdotool mousemove $MONITOR_LINK_ROW_ANALYSIS click 1
  sleep "$SELECT_PAUSE"
  wait_drawn connection-page "$LINK_LINE" "the monitor's link settings on its connection page" >/dev/null
  settle
  xdotool mousemove $CONNECT_BUTTON click 1
  wait_window "$CONNECTING_TITLE"
  wait_drawn connected "$MONITOR_INFO" "the monitor's type, number and clock" >/dev/null
  focus "$window"
  keys Return  # the box: connected, with the channel's statistics
  wait_gone "$CONNECTING_TITLE"

  step "an inspection taken by hand from the connection page"
  local db=$QX_HOME/containers/$container.db end
  focus "$main"
  xdotool mousemove $COLLECT_BUTTON click 1
  wait_window "$COLLECTING_TITLE"
  end=$(($(date +%s) + STEP_TIMEOUT))
  until [ "$(point_waves "$db")" -ge 1 ]; do
    [ "$(date +%s)" -lt "$end" ] || fail "the point Точка1's waveform in $db within $STEP_TIMEOUT s" "none"
    sleep 0.5
  done
  sleep 1
  shot inspection-collected >/dev/null
  focus "$window"
  keys Return  # the box: the inspection read
  wait_gone "$COLLECTING_TITLE"
  stop_monitor

  step "the point's waveform and overall value stored, its signal on its signals page"
  check_point_collected "$db"
  point_signals_page
  wait_drawn point-signals "$POINT_SIGNAL_ROW" "the point's collected signal in its signals list" >/dev/null
}

# The server walk: the online devices run in the container server's process, so the monitor is
# the server installation's COM12. The shell shows the point's empty signals page while the
# scheduled collection program (as cron starts it on the server's computer: that installation's
# home) collects into the container the server holds for the shell; the shell's Refresh then
# shows the collected signal.
collect_scheduled() {
  local server_home=$1 db=$1/containers/$container.db timed_rc=0 pic
  monitor_set_up

  step "a simulated DRK-411 on a pseudo-terminal, COM12 of the container server's installation"
  start_monitor "$server_home"

  # The page without signals says so where the list's first row would be; a page with signals
  # shows its list with the newest one chosen (the selection's blue).
  step "analysis mode: the monitored point's signals page shows no signal yet"
  analysis_tree_opened
  point_signals_page
  wait_drawn point-no-signal "$POINT_SIGNAL_ROW" "the signals page's notice that the point has no data" >/dev/null
  settle
  ! signal_row_chosen 1 || fail "no signal in the point's signals list yet" "$(shot point-signal-before)"

  step "the scheduled collection program collects while the shell holds the container"
  QX_HOME=$server_home timeout $((2 * STEP_TIMEOUT)) "$BUILD/bin/SurveyGatherTimed" "$container" \
    >"$OUT/surveygathertimed-collect.log" 2>&1 || timed_rc=$?
  [ "$timed_rc" -eq 0 ] ||
    fail "SurveyGatherTimed collects the monitor and ends with status 0" \
      "status $timed_rc: $(tail -n 3 "$OUT/surveygathertimed-collect.log")"
  stop_monitor
  check_point_collected "$db"

  step "the shell's page refreshed shows the collected signal"
  local end
  focus "$main"
  keys $REFRESH_KEY
  end=$(($(date +%s) + STEP_TIMEOUT))
  until signal_row_chosen 1; do
    [ "$(date +%s)" -lt "$end" ] ||
      fail "the collected signal chosen in the refreshed signals list within $STEP_TIMEOUT s" "$(shot point-not-refreshed)"
    sleep 0.3
  done
  settle
  shot point-signal-refreshed >/dev/null
}
