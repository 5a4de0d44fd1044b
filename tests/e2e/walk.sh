#!/usr/bin/env bash
# A user's first session with the installed system, end to end: the real QX of a build tree, the
# libraries registered into a fresh QX_HOME, a real container, on an X server (run it under
# xvfb-run), driven from outside by keyboard and mouse.
#
#   walk.sh BUILD OUT [sqlite|postgresql|server]
#
# BUILD is a build tree laid out as an installation (bin/, lib/qx/); OUT receives a picture of the
# screen after each step, the programs' logs and the home. With "postgresql" the container's
# database is on the server named by QX_PG_HOST and QX_PG_PORT (scripts/pg start), chosen through
# the database layer's settings as a user would set them (docs/database.md). With "server" the
# container is on a container server (qxcontsrv) of its own home in another process, reached by
# this computer's name over TLS on loopback with certificates made for the walk (docs/remoting.md);
# a second workstation then follows the first one's changes through the container's events, and
# the scheduled collection program collects from a simulated monitor (driven in the server's
# process) while the shell holds the container, whose refreshed page shows the new inspection.
here=$(cd "$(dirname "$0")" && pwd)
# The walk has a session bus of its own, on which a screen reader's accessibility bus starts when
# one is asked for (readouts.sh reads the views' readouts as a screen reader does); the programs
# pay for accessibility only once a reader has asked.
if [ -z "${QX_E2E_SESSION_BUS:-}" ]; then
  export QX_E2E_SESSION_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi
BUILD=$(cd "$1" && pwd)
OUT=$2
BACKEND=${3:-sqlite}
rm -rf "$OUT"
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
# shellcheck source=collect.sh
source "$here/collect.sh"

export QX_HOME=$OUT/home
mkdir -p "$QX_HOME"
trap 'stop_qx_now; stop_first_qx; stop_server; stop_archive_host; stop_monitor' EXIT
trap 'exit 143' TERM INT  # a walk stopped from outside still stops what it started

# Window titles (the default resource language).
LOGON_TITLE='^Открыть базу данных'
CREATE_TITLE='^Создать базу данных'
MAIN_TITLE='^QX-Standard'
DEVICE_TITLE='^Выбор прибора сбора данных'
QUESTION_TITLE='^Сообщение$'
EXPORT_DIALOG_TITLE='^(Export to file|Экспорт в файл)$'
EXPORT_DONE_TITLE='^(Export Structure into text file|Экспорт структуры в текстовый файл)$'

# Places on the 1280 x 1000 main window (the layout of the delivered configuration).
# The top tool-bar row is 50 pixels high.
TREE_AREA=200x600+4+95
PAGES_AREA=1000x400+240+95
ROOT_ROW="65 104"
PLANT_ROW="150 121"
SHOP_ROW="150 139"
MACHINE_ROW="150 157"
MACHINE_ROW_TEXT=130x16+80+149  # that row's icon and name
ANALYZER_ROW="150 175"  # the machine shop's second child, below the machine
COLLECTOR_ROW="150 193" # its third child, the PCX-45 collector
PLANTS_TAB="15 80"    # the tree's tabs (the bar scrolls: the plants tab's left end shows always)
ELEMENTS_TAB="190 81"
POINTS_TAB="520 83"   # an element model's third page, "Точки измерения"
POINTS_GRID="600 400"
POINTS_TITLE='^Точки измерения$'  # the points page's questions
PLANT_PROPERTIES_TAB="434 83"  # the plant's second page: its diagnostic report source comes first
PLANT_DESCRIPTION="480 236"
SOURCES_TAB="414 83"      # the machine shop's second page in configuration mode, its data sources
DAILY_FOLDER_EDIT="487 211"  # the data sources page's folder of the daily trend archive
DAILY_TAB="514 83"        # the machine's second page in analysis mode, its daily trends
ARCHIVE_TOOLBAR=150x20+240+100  # the daily trend archive control's tool bar (trend and family lists)
ARCHIVE_LEGEND=150x16+245+163   # its chart's legend: a row a trend
ARCHIVE_SAVE_ARROW="926 143"    # its chart's tool bar: the save menu's arrow and its CSV entry
ARCHIVE_SAVE_CSV="911 210"
BOX_TITLE='^QX$'          # the pages' message boxes carry the program's name
DEMO_PLANT_ROW="150 139"  # the plant the seeding tool adds, below the walk's own
TREND_CHART=900x500+260+160   # the trend chart of the point's parameter page
CHART_PRINT_ARROW="823 113"   # the trend chart's tool bar: the print and save menus' arrows
CHART_PREVIEW="861 160"
CHART_SAVE_ARROW="926 114"
CHART_SAVE_CSV="911 181"
EXPORT_FILE_FIELD="143 142"   # the file name field of the chart's export dialog, in the dialog
TREND_EXPORT_TITLE='^Экспорт данных$'
TREND_EXPORT_DONE_TITLE='^Экспорт$'
PREVIEW_TITLE='^Предварительный просмотр$'
SEEDED_POINT_ROW="108 191"    # the seeded machine's first point, "1V"
ORBIT_TAB="277 83"            # a two-channel point's first page in analysis mode, its orbits
ORBIT_AREA=400x500+398+220    # the orbit view control's orbit
ORBIT_PRINT_ARROW="902 110"   # the orbit view's tool bar: the print and view menus' arrows
ORBIT_PREVIEW="944 157"
ORBIT_VIEW_ARROW="814 112"
ORBIT_SCREEN_OPTIONS="855 251"
ORBIT_PREVIEW_TITLE='^Печать. Предварительный просмотр$'
RADIAL_POINT_ROW="145 302"    # the element's point "1H", below the two-channel point and the tachometer
NYQUIST_TAB="447 83"          # a point's third page in analysis mode, its Nyquist plots
NYQUIST_TAB_AREA=60x12+432+78 # where that tab's caption is (a two-channel point has no third page)
NYQUIST_PLANE=300x300+800+350 # the amplitude-phase control's Nyquist plane on that page
NYQUIST_VIEW_ARROW="1177 112"   # its tool bar's View menu and two of its entries
NYQUIST_DATA_OPTIONS="1102 179"
NYQUIST_SCREEN_OPTIONS="1112 249"
NYQUIST_DATA_TITLE='^Параметры данных Найквиста$'
NYQUIST_SCREEN_TITLE='^Параметры отображения на экране$'
SEEDED_MACHINE_ROW="136 176"  # the seeded machine, its plant and shop opened
CREATE_REPORT_BUTTON="54 988"   # the plant's inspection report page: "Создать отчет" on its panel
INSP_REPORT_TABLE=800x100+300+380  # where the report's table of points is laid out
MACHINE_TRENDS_TAB="451 83"   # a machine's second page in analysis mode, its trend sets
MODELS_TAB="138 81"           # the tree's second tab, the machine models
MODEL_TREE_TAB_AREA=50x10+110+76  # that tab's caption (configuration mode only)
MODEL_ROW="100 121"           # the first machine model
FORMULAS_TAB="568 83"         # a machine model's third page in configuration mode, its monitoring formulas
FORMULA_HEADERS=355x14+565+181 # the formula editor's grid headers (formula, set points, variables)
FAMILIES_TAB="696 83"         # a machine model's fourth page in configuration mode, its trend sets
FAMILY_BUTTONS=300x20+676+640 # the trend sets page's buttons (create, save as, delete)
MACHINE_TRENDS_TOOLBAR=440x15+460+135  # the trend chart's tool bar on a machine's trends page
MACHINE_INSPECTIONS_TAB="1188 84"  # a machine's last page in analysis mode, its inspections
INSPECTION_DATES=110x100+246+152   # that page's list: the inspections' dates and times
EDIT_COMMENTS="332 954"            # its button "Редактировать комментарии"
COMMENTS_TITLE='^Комментарии обследования$'
FIRST_COMMENT=80x8+402+149         # the comment of the list's first (newest) inspection
COMPARE_ADD="320 111"         # the trend comparison page's button that adds the chosen trends
COMPARE_CHART=850x560+350+140 # the trend comparison page's chart
COMPARE_SAVE_TITLE='^Режим сравнения - Тренды$'
ORBIT_OPTIONS_TITLE='^Параметры отображения для экрана$'
MODE_MENU="178 8"  # the menu bar's Mode menu: Analysis, Configuration, Graphics, Real time
COMPARE_TOOLBAR=760x30+420+97  # the tool bar of the comparison page's large signal view control
FILE_MENU="27 8"              # the menu bar's menus
VIEW_MENU="130 8"
SERVICE_MENU="236 8"
SETTINGS_MENU="306 8"
HELP_MENU="381 8"
EXPORT_INSPECTIONS="80 75"    # Файл: Экспорт обследований..., Импорт обследований..., Сохранить изображение окна...
IMPORT_INSPECTIONS="80 97"
SAVE_PICTURE="80 121"
VIEW_ALL_PLANTS="193 53"      # Вид: Все предприятия, По агрегатам
VIEW_BY_MACHINES="193 97"
TEXT_EDITOR="330 29"          # Сервис: Текстовый редактор контейнера, Расчет полос и параметров...
BAND_CALCULATION="330 51"
DATA_SETTINGS="352 29"        # Настройки: Настройки данных (the settings sheet's first page)
ABOUT="422 54"                # Справка: О программе...
JOURNAL_BUTTON="909 43"       # the tool bar's "Журнал событий"
JOURNAL_TITLE='^Журнал событий базы данных$'
JOURNAL_LIST=560x60+20+30     # its list of events (the window shows at the screen's top left)
ABOUT_TITLE='^О программе QX-Standard$'
SETTINGS_TITLE='^Настройки$'
SETTINGS_SIZE_TAB="106 12"    # the settings sheet's second and third tabs, in the sheet
SETTINGS_DEVICE_TAB="172 12"
TEXT_EDITOR_TITLE='^Текстовый редактор контейнера$'
TEXT_EDITOR_TEXT=500x120+320+390  # its text: the container's structure
BANDS_TITLE='^Расчет полос и параметров$'
SAVE_PICTURE_TITLE='^(Save As|Сохранить как)$'
INSPECTIONS_EXPORT_TITLE='^Экспорт данных$'
INSPECTIONS_FOLDER_BUTTON="276 295"  # the export dialog's "..." and OK, in the dialog
INSPECTIONS_EXPORT_OK="163 323"
FOLDER_TITLE='^Выберите папку'
WARNING_TITLE='^Внимание!$'
CONFIRM_TITLE='^Запрос подтверждения$'
INSPECTIONS_EXPORTED_TITLE='^Экспорт обследований$'
IMPORT_TITLE='^Загрузка данных обследований'  # the file dialog and then the question
IMPORTED_TITLE='^Загрузка обследований$'
LOGON="80 29"                 # Файл: Вход...
RECOMMENDATIONS_TAB="400 83"  # the plants root's second and third pages
RECOMMENDATIONS_HEADER=200x14+240+100
SCHEDULE_TAB="550 83"
SCHEDULE_AUTO=300x25+240+118  # "Автоматический сбор обследований" and its state
ALL_ANALYZER_ROW="130 175"    # the DRK-740 in the tree opened whole
ROUTES_TAB="440 83"           # its second page in analysis mode, its routes
ROUTES_HEADER=200x12+1050+330 # the route grid's right headers (beyond the communication page)
ALL_DEMO_WORKS_ROW="130 211"  # rows of the tree opened whole (* on the root): the seeded plant,
ALL_PUMP_ROW="130 247"        # its machine, the shaft's channel X and the point 1H
ALL_X_ROW="130 319"
ALL_1H_ROW="130 373"
SIGNALS_TAB="270 83"          # a channel's first page in analysis mode, its signals
SIGNAL_LIST=140x25+240+135    # the signals page's list of the stored signals' dates (its 2nd and 3rd rows)
CHANNEL_TABS=60x10+345+78     # a channel's second tab, its properties
SIGNAL_SAVE_ARROW="1201 113"  # the signal view control's tool bar: the Save menu's arrow, its CSV entry
SIGNAL_SAVE_CSV="1140 183"
SIGNAL_CSV_TITLE='^Параметры сохранения в .csv файл$'
SIGNAL_CSV_OK="272 224"       # that dialog's OK, in the dialog
SIGNAL_CSV_DONE_TITLE='^Сохранение в файл CSV$'
POINT_TRENDS_TAB="260 83"     # the point 1H's first page, its trends
POINT_TRENDS_LEGEND=160x100+240+135  # the trend chart's legend (one row a trend)
TREND_AT_PEAK="844 500"       # the trend chart at the sixth inspection (the run-up's resonance, 20 Hz)
TREND_CURSOR_STRIP=5x140+842+640  # where the chart's cursor line then stands, below the trends
LEGEND_BAND_ROW="262 141"     # the legend's first row, the band at the running speed
GOTO_BUTTON="48 987"          # "К измерению" on the panel below the pages
GOTO_CAPTION=90x14+4+980
POINT_TRENDS_TAB_AREA=70x4+240+90   # the point's tabs "Тренды" and "Сигналы" (the one in front is lighter)
POINT_SIGNALS_TAB_AREA=70x4+330+90
SIGNAL_ROWS=110x8+258+         # the signals page's list: row n (newest first) from 121 + 18 (n - 1)
DIAGNOSTICIAN_TAB="490 83"    # a plant's second page in analysis mode, the diagnostician's report
DIAG_REPORT_TABLE=600x60+340+210  # that report's table of the shop's machines
MACHINE_POINTS_TAB="760 83"   # a machine's fourth page in analysis mode, its measurement points
MACHINE_POINTS_ROWS=180x10+790+213  # the points grid's third row (samples, frequencies)
BY_MACHINES_COMBOS=220x50+4+95  # the tree by machines: the shop's and the machine's lists
POINT_TABS_END=25x10+660+78  # the end of the point 1H's tab bar (beyond the root's and a plant's bars)
DIAGNOSTICIAN_TAB_AREA=100x10+440+78  # a plant's tab "Отчет диагноста" (beyond a channel's two tabs)
MACHINE_TABS_END=80x10+1130+78  # a machine's last tab (beyond a channel's bar)
COMPARE_SIGNALS_TAB="370 81"  # graphics mode's second page, the signal comparison
COMPARE_SIGNAL_ADD="392 110"  # its button that adds the chosen signal
COMPARE_SIGNAL_ROW=400x12+450+491  # the first row of the compared signals' table
REPORT_OPTIONS_BUTTON="274 988"   # the report page's panel: "Параметры..."
REPORT_OPTIONS_TITLE='^Параметры отчета$'
# The tree shows an object's pages half a second after it was selected.
SELECT_PAUSE=0.8
DESCRIPTION="Compressor station, north site"
MACHINE="101 Compressor K-101"  # its number in front: the machine's number in the daily trend archive
ARCHIVE_MACHINE=101

show_main() {
  xdotool windowmove "$1" 0 0
  xdotool windowsize "$1" 1280 1000
  focus "$1"
  settle
}

# Whether a region of the screen (WxH+X+Y) is not one flat colour.
region_drawn() {
  awk -v c="$(screen_contrast "$1")" 'BEGIN { exit !(c > 0.02) }'
}
# Whether the tree row at the given height has its name drawn from the given left edge.
row_drawn() { region_drawn "60x10+$2+$(($1 - 5))"; }
# Whether the tree row at the given height is selected (its right end not white).
row_selected() {
  local v
  v=$(import -window root -crop "1x1+205+$1" -format '%[fx:int(255*(r+g+b)/3)]' info:- 2>/dev/null)
  [ "${v:-255}" -lt 235 ]
}
# Presses a key until the check (a command and its arguments) holds, the check tried for 3 s after
# each press (keys are lost while a page that loads its data keeps the window disabled); nothing is
# pressed when it holds already.
press_until() {
  local key=$1 try i
  shift
  "$@" && return 0
  for ((try = 0; try < 5; try++)); do
    keys "$key"
    for ((i = 0; i < 15; i++)); do
      "$@" && return 0
      sleep 0.2
    done
  done
  fail "$key took effect ($*)" "it did not"
}
# Clicks at a point ("X Y") until the check (a command and its arguments) holds, the check tried
# for the given seconds after each click (a click is lost while a page that loads its data keeps the
# window held); nothing is clicked when it holds already.
click_until() {
  local where=$1 seconds=$2 try i
  shift 2
  "$@" && return 0
  for ((try = 0; try < 4; try++)); do
    xdotool mousemove $where click 1
    for ((i = 0; i < seconds * 5; i++)); do
      "$@" && return 0
      sleep 0.2
    done
  done
  fail "the click at $where took effect ($*)" "it did not"
}
# From the seeded plant (selected): the plant, its shop and its machine opened one after another,
# then the machine's first point (the velocity point 1V) selected. The shop's fan and analyzer
# follow the machine: its point and element, once it is open, push the fan down to row 229 (the
# row below the analyzer while it is closed).
open_to_first_point() {
  press_until Right row_drawn 157 90
  press_until Down row_selected 157
  press_until Right row_drawn 175 105
  press_until Down row_selected 175
  press_until Right row_drawn 229 90
  press_until Down row_selected 193
}

# Starts QX again on the last container: its main window (kept in $main) laid out, the tree drawn
# (the picture named $1).
start_main() {
  start_qx
  wait_window "$MAIN_TITLE"
  main=$window
  show_main "$main"
  wait_drawn "$1" "$TREE_AREA" "the plant tree" >/dev/null
}

# Waits until a region of the screen is not one flat colour (something is drawn there), saving the
# picture as the step's; prints the picture's path.
wait_drawn() {
  local name=$1 region=$2 what=$3 end pic
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    # The region alone is polled; once drawn, the step's picture is taken and must show it too
    # (the caller reads that picture).
    if region_drawn "$region"; then
      pic=$(shot "$name")
      ! awk -v c="$(region_contrast "$pic" "$region")" 'BEGIN { exit !(c > 0.02) }' || break
    fi
    if [ "$(date +%s)" -ge "$end" ]; then
      pic=$(shot "$name")
      fail "$what drawn in $region of $pic within $STEP_TIMEOUT s" "a blank region"
    fi
    sleep 0.3
  done
  echo "$pic"
}

# The spectrum that the signal view control shows saved through its Save menu as a CSV file; the
# control shows displacement (um).
export_spectrum() {
  local shown try
  shown=$(window_count)
  for ((try = 0; try < 5; try++)); do
    xdotool mousemove $SIGNAL_SAVE_ARROW click 1
    sleep 0.5
    [ "$(window_count)" -le "$shown" ] || break
  done
  wait_window_count $((shown + 1))
  sleep 0.3
  xdotool mousemove $SIGNAL_SAVE_CSV click 1
  wait_window "$SIGNAL_CSV_TITLE"
  settle
  xdotool mousemove --window "$window" $SIGNAL_CSV_OK click 1
  wait_window "$SAVE_PICTURE_TITLE"
  focus "$window"
  keys ctrl+a
  type_text "$1"
  keys Return
  wait_window "$SIGNAL_CSV_DONE_TITLE"
  shot "$(basename "$1" .csv)-exported" >/dev/null
  focus "$window"
  keys Return
  wait_gone "$SIGNAL_CSV_DONE_TITLE"
  grep -q '^"Единица измерения:","мкм",' "$1" 2>/dev/null ||
    fail "a spectrum in um in $1" "$(head -n 8 "$1" 2>&1)"
}
# Whether the spectrum exported by the signal view control (rows ",,n,F,A,") has the amplitude at
# the frequency within 0.0005 (the export writes six decimals of a single-precision spectrum).
check_spectrum_line() {
  local file=$1 frequency=$2 want=$3 got
  got=$(tr -d '\r' <"$file" | awk -F, -v f="$frequency" '$1 == "" && $3 ~ /^[0-9]+$/ && $4 + 0 == f + 0 { print $5; exit }')
  [ -n "$got" ] && awk -v g="$got" -v w="$want" 'BEGIN { d = g - w; exit !(d < 0.0005 && d > -0.0005) }' ||
    fail "the spectrum line at $frequency Hz of $file holds $want" "${got:-no such line}"
}

# The values of the container's calculated parameters by inspection in time order, four decimals
# each, from the SQLite container's database.
calculated_values() {
  sqlite3 "$QX_HOME/containers/$container.db" "SELECT printf('%.4f', v.calculated_param_value)
    FROM tcalculated_param_values v
    JOIN tmachine_point_event_links l ON l.point_event_id = v.point_event_id
    JOIN tmachine_events e ON e.machine_event_id = l.machine_event_id
    ORDER BY e.event_time, v.calculated_param_setting_id" 2>&1 | paste -sd ' '
}

# The trend page's jump: the chart's cursor (a red line) at the sixth inspection, below the trends
# there; the button's caption black (enabled); the signals page in front with its fifth signal
# chosen.
cursor_at_peak() { [ $(($(region_mean "$TREND_CURSOR_STRIP" r) - $(region_mean "$TREND_CURSOR_STRIP" g))) -gt 30 ]; }
goto_enabled() {
  awk -v v="$(import -window root -crop "$GOTO_CAPTION" -format '%[fx:minima]' info:- 2>/dev/null)" \
    'BEGIN { exit !(v != "" && v < 0.2) }'
}
goto_shown() {
  [ "$(region_mean "$POINT_SIGNALS_TAB_AREA" r)" -gt "$(region_mean "$POINT_TRENDS_TAB_AREA" r)" ] &&
    signal_row_chosen 5
}
# A channel (r, g or b) of the mean colour of a region of the screen, 0 to 255.
region_mean() {
  import -window root -crop "$1" -resize '1x1!' -format "%[fx:int(255*$2)]" info:- 2>/dev/null || echo 0
}
# Whether the row of the signals page's list (1: the first) is chosen: the selection's blue.
signal_row_chosen() {
  local region=$SIGNAL_ROWS$((121 + 18 * ($1 - 1)))
  [ $(($(region_mean "$region" b) - $(region_mean "$region" r))) -gt 60 ]
}

# The walk's daily trend archive host (qxe2earchive) for the folder and the machine's number, in
# the background until stop_archive_host; started once it listens.
archive_pid=""
start_archive_host() {
  "$BUILD/tests/qxe2earchive" "$1" "$2" >"$OUT/archive.log" 2>&1 &
  archive_pid=$!
  local end=$(($(date +%s) + STEP_TIMEOUT))
  until grep -q '^listening' "$OUT/archive.log"; do
    kill -0 "$archive_pid" 2>/dev/null || { archive_pid=""; fail "qxe2earchive listens" "$(cat "$OUT/archive.log")"; }
    [ "$(date +%s)" -lt "$end" ] || fail "qxe2earchive listens within $STEP_TIMEOUT s" "$(cat "$OUT/archive.log")"
    sleep 0.2
  done
}
stop_archive_host() {
  [ -n "$archive_pid" ] || return 0
  kill "$archive_pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 25; i++)); do kill -0 "$archive_pid" 2>/dev/null || break; sleep 0.2; done
  kill -9 "$archive_pid" 2>/dev/null || true
  wait "$archive_pid" 2>/dev/null || true
  archive_pid=""
}

# Opens a menu of the menu bar and chooses an entry.
menu_entry() {
  local shown
  shown=$(window_count)
  xdotool mousemove $1 click 1
  wait_window_count $((shown + 1))
  sleep 0.3
  xdotool mousemove $2 click 1
}
# Waits for a box titled by the pattern and answers it with Return (its default button).
answer_box() {
  wait_window "$1"
  focus "$window"
  keys Return
}
# Waits until the given window is not shown any more (the next box may carry the same title).
wait_unmapped() {
  local w=$1 end
  end=$(($(date +%s) + STEP_TIMEOUT))
  while xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    [ "$(date +%s)" -lt "$end" ] || fail "window $w closed" "it stays"
    sleep 0.2
  done
}

# Types a folder's path into the folder dialog (the window in $window, titled by the pattern) and
# confirms it. On a loaded machine the dialog's completer can swallow typed characters; the dialog
# then says the folder is not there, in a box of the same title: the box is closed and the path
# typed again, up to three times.
enter_folder() {
  local title=$1 path=$2 dialog=$window try n box end
  for ((try = 0; try < 3; try++)); do
    focus "$dialog"
    keys ctrl+a
    type_text "$path"
    keys Return
    end=$(($(date +%s) + STEP_TIMEOUT))
    while :; do
      n=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -c '' || true)
      [ "$n" -gt 0 ] || return 0
      [ "$n" -lt 2 ] || break
      [ "$(date +%s)" -lt "$end" ] || fail "the window titled /$title/ closed within $STEP_TIMEOUT s" "it stays"
      sleep 0.2
    done
    shot folder-not-found >/dev/null
    box=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -v "^$dialog\$" | tail -n 1)
    focus "$box"
    keys Return
    wait_unmapped "$box"
  done
  fail "the folder $path taken by the dialog" "the dialog did not find it three times"
}

# Waits until a region of the screen is one flat colour (what was drawn there has gone).
wait_blank() {
  local region=$1 what=$2 end pic
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    awk -v c="$(screen_contrast "$region")" 'BEGIN { exit !(c <= 0.02) }' && break
    if [ "$(date +%s)" -ge "$end" ]; then
      pic=$(shot wait-blank)
      fail "$what: $region of $pic blank within $STEP_TIMEOUT s" "still drawn"
    fi
    sleep 0.3
  done
}

# The selected object's Create menu (Insert opens the tree's popup menu), the entry at the given
# position of its submenu; the row given is the one just clicked, clicked again when the key was lost.
create_child() {
  local shown i row=${2:-} again=1
  shown=$(window_count)
  while :; do
    keys Insert
    if [ -n "$row" ] && ! window_count_within $((shown + 1)) 15; then
      # The key was lost while the row's pages loaded (a cold run on two cores): the row is clicked
      # again, and the key sent again.
      xdotool mousemove $row click 1
      sleep "$SELECT_PAUSE"
      keys Insert
    fi
    wait_window_count $((shown + 1))
    keys Down Right
    [ -n "$row" ] && [ "$again" = 1 ] || break
    window_count_within $((shown + 2)) 15 && break
    # The menu was made while the row's pages still loaded, every entry off and no Create menu (a
    # served container on two cores): it is closed, the row clicked again and the menu opened anew.
    again=0
    keys Escape
    local end=$(($(date +%s) + 10))
    while [ "$(window_count)" -gt "$shown" ] && [ "$(date +%s)" -lt "$end" ]; do sleep 0.1; done
    xdotool mousemove $row click 1
    sleep "$SELECT_PAUSE"
    settle
  done
  wait_window_count $((shown + 2))
  for ((i = 0; i < $1; i++)); do keys Down; done
  keys Return
  sleep "$SELECT_PAUSE"
}

# The structure of the container exported to a text file through the tree's Export command.
export_structure() {
  step "export the structure to $(basename "$1")"
  keys ctrl+e
  # The key is lost while the selected row's pages load (a loaded two-core run lost it): it is sent
  # again when the dialog has not shown within 15 s.
  local end=$(($(date +%s) + 15))
  until xdotool search --onlyvisible --name "$EXPORT_DIALOG_TITLE" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || { keys ctrl+e; break; }
    sleep 0.2
  done
  wait_window "$EXPORT_DIALOG_TITLE"
  focus "$window"
  keys ctrl+a
  type_text "$1"
  keys Return
  wait_gone "$EXPORT_DIALOG_TITLE"
  # The export asks whether to start a long operation.
  wait_window "$QUESTION_TITLE"
  focus "$window"
  keys alt+Cyrillic_de  # "&Да"
  wait_window "$EXPORT_DONE_TITLE"
  focus "$window"
  shot export-done >/dev/null
  keys Return
  wait_gone "$EXPORT_DONE_TITLE"
  [ -s "$1" ] || fail "the structure in $1" "no file"
}

# The objects made and the field changed stand in an exported structure.
check_structure() {
  local want
  for want in '"CLSNAME"="Plant"' '"CLSNAME"="Segment"' '"CLSNAME"="Machine"' \
      "\"db_comment\"=\"$DESCRIPTION\"" "$MACHINE"; do
    grep -qF -- "$want" "$1" || fail "$want in $1" "$(grep -c '' "$1") lines without it"
  done
}

# A second workstation on the same server, a home of its own copied from the first one's (the same
# libraries, remoting settings and last container): a plant added on the first workstation shows
# in the second one's tree through the container's events, without any input to the second.
# The first workstation runs on; QX's pid is its own again when the second has ended.
SECOND_PLANT_ROW=90x12+110+133  # the plants root's second row in a tree whose plant is closed
first_qx_pid=""
second_workstation() {
  step "a second workstation opens the same container on the server"
  local first_home=$QX_HOME second=""
  first_qx_pid=$qx_pid
  cp -a "$first_home" "$OUT/home2"
  export QX_HOME=$OUT/home2
  start_qx
  local end=$(($(date +%s) + STEP_TIMEOUT)) w
  while [ -z "$second" ]; do
    for w in $(xdotool search --onlyvisible --name "$MAIN_TITLE" 2>/dev/null); do
      [ "$w" = "$main" ] || second=$w
    done
    [ -n "$second" ] || { kill -0 "$qx_pid" 2>/dev/null || fail "the second workstation's main window" "QX ended"; }
    [ -n "$second" ] || [ "$(date +%s)" -lt "$end" ] || fail "a second main window within $STEP_TIMEOUT s" "none"
    [ -n "$second" ] || sleep 0.2
  done
  show_main "$second"
  wait_drawn second-workstation "$TREE_AREA" "the second workstation's plant tree" >/dev/null
  local pic
  pic=$(shot second-before)
  awk -v c="$(region_contrast "$pic" "$SECOND_PLANT_ROW")" 'BEGIN { exit !(c <= 0.02) }' ||
    fail "one plant in the second workstation's tree ($SECOND_PLANT_ROW of $pic blank)" "a second row"

  step "a plant added on the first workstation"
  show_main "$main"
  xdotool mousemove $ROOT_ROW click 1
  sleep "$SELECT_PAUSE"
  create_child 0 "$ROOT_ROW"
  wait_drawn first-new-plant "$PAGES_AREA" "the new plant's pages" >/dev/null

  step "the second workstation's tree shows it through the container's events"
  xdotool windowraise "$second"
  wait_drawn second-new-plant "$SECOND_PLANT_ROW" "the new plant in the second workstation's tree" >/dev/null

  step "the second workstation quits"
  focus "$second"
  keys ctrl+q
  wait_qx_end
  export QX_HOME=$first_home
  qx_pid=$first_qx_pid
  first_qx_pid=""
}
stop_first_qx() {
  [ -n "$first_qx_pid" ] || return 0
  kill "$first_qx_pid" 2>/dev/null || true
  sleep 1
  kill -9 "$first_qx_pid" 2>/dev/null || true
}

# Registers the tree's libraries into the home of QX_HOME, and imports settings into it.
register_home() {
  if ! bash "$here/../../scripts/register" "$BUILD" >"$QX_HOME/register.log" 2>&1; then
    fail "every library registers (scripts/register) into $QX_HOME" "$(tail -n 3 "$QX_HOME/register.log")"
  fi
}
import_settings() {
  "$BUILD/bin/qxregsvr" -i "$1" >"$1.log" 2>&1 || fail "the settings of $1 are imported" "$(cat "$1.log")"
}

# A name of loopback that is not this computer's (this computer's own name, like "localhost", is
# served by this computer's local server, not over TLS): an alias in /etc/hosts, else an address.
loopback_name() {
  local me
  me=$(hostname)
  awk -v me="$me" -v short="${me%%.*}" '$1 == "127.0.0.1" {
    for (i = 2; i <= NF; i++) if ($i != me && $i != short && tolower($i) != "localhost") { print $i; exit } }' \
    /etc/hosts | grep . || echo 127.0.0.2
}

# The container server of its own home ($OUT/server-home) on a free port of loopback, with a
# certificate authority and this computer's certificate made for the walk; the workstation's home
# gets the same remoting settings (both sides present the certificate).
server_pid=""
start_container_server() {
  local name=$1 tls=$OUT/tls port workstation=$QX_HOME address=127.0.0.1 ip_name=""
  if [[ $name =~ ^[0-9.]+$ ]]; then address=$name ip_name=",IP:$name"; fi
  mkdir -p "$tls"
  if ! (cd "$tls" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout ca.key \
      -out ca.pem -subj /CN=qx-walk-ca && printf 'subjectAltName=DNS:%s%s\n' "$name" "$ip_name" >host.ext &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.csr \
      -subj "/CN=$name" &&
    openssl x509 -req -days 2 -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile host.ext \
      -out host.pem) >"$tls/openssl.log" 2>&1; then
    fail "the certificates of $name (openssl)" "$(tail -n 3 "$tls/openssl.log")"
  fi
  port=$((20000 + $$ % 20000))
  while [ -n "$(ss -Htan "( sport = :$port )")" ]; do port=$((port + 1)); done
  cat >"$OUT/remoting.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Remoting]
"Port"=dword:$(printf %08x "$port")
"ListenAddress"="$address"
"Certificate"="$tls/host.pem"
"PrivateKey"="$tls/host.key"
"TrustedCa"="$tls/ca.pem"
REG
  import_settings "$OUT/remoting.reg"
  export QX_HOME=$OUT/server-home
  mkdir -p "$QX_HOME"
  register_home
  import_settings "$OUT/remoting.reg"
  "$BUILD/bin/qxcontsrv" -service >"$OUT/qxcontsrv.log" 2>&1 &
  server_pid=$!
  export QX_HOME=$workstation
  local end=$(($(date +%s) + STEP_TIMEOUT))
  until [ -n "$(ss -Hltn "( sport = :$port )")" ]; do
    kill -0 "$server_pid" 2>/dev/null || { server_pid=""; fail "qxcontsrv listens on $port" "$(tail -n 5 "$OUT/qxcontsrv.log")"; }
    [ "$(date +%s)" -lt "$end" ] || fail "qxcontsrv listens on $port within $STEP_TIMEOUT s" "it does not"
    sleep 0.2
  done
}

# Stops the container server: a stop signal, then after 10 s the end.
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 50; i++)); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.2; done
  kill -9 "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# In the logon dialog (the container's field has the keyboard): "local" cleared, the computer named.
log_on_to() {
  keys shift+Tab space shift+Tab
  type_text "$1"
  keys Tab Tab
  settle
  shot logon-computer >/dev/null
}

step "register the installation's libraries"
register_home

container=Walk$$
if [ "$BACKEND" = postgresql ]; then
  step "put the containers on the PostgreSQL server"
  [ -n "${QX_PG_HOST:-}" ] && [ -n "${QX_PG_PORT:-}" ] || fail "QX_PG_HOST and QX_PG_PORT (scripts/pg start)"
  cat >"$OUT/postgresql.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Database]
"Backend"="postgresql"
"Host"="$QX_PG_HOST"
"Port"="$QX_PG_PORT"
REG
  import_settings "$OUT/postgresql.reg"
  # Database names are the server's: one of its own for each walk.
  container=walk_pg_$$
fi

computer=""
if [ "$BACKEND" = server ]; then
  step "a container server of its own home, reached by this computer's name over TLS"
  computer=$(loopback_name)
  start_container_server "$computer"
fi

step "start QX: the logon dialog"
start_qx
wait_window "$LOGON_TITLE"
w=$window
focus "$w"
shot logon >/dev/null
[ -z "$computer" ] || log_on_to "$computer"

step "a new container's name, confirmed"
type_text "$container"
keys Return
wait_window "$CREATE_TITLE"
w=$window
focus "$w"
shot create-question >/dev/null
keys alt+Cyrillic_de  # "&Да"

step "the first start asks for the default collector"
wait_window "$DEVICE_TITLE"
w=$window
focus "$w"
shot default-device >/dev/null
keys Return
wait_gone "$DEVICE_TITLE"

step "the main window with the plant tree and its roots"
wait_window "$MAIN_TITLE"
main=$window
show_main "$main"
wait_drawn main-window "$TREE_AREA" "the plant tree" >/dev/null

step "configuration mode: a plant under the plants root"
xdotool mousemove $ROOT_ROW click 1
sleep "$SELECT_PAUSE"
create_child 0 "$ROOT_ROW"
wait_drawn plant "$PAGES_AREA" "the plant's pages" >/dev/null

step "the plant's description changed on its page"
xdotool mousemove $PLANT_PROPERTIES_TAB click 1
settle
xdotool mousemove $PLANT_DESCRIPTION click 1
type_text "$DESCRIPTION"
settle
shot plant-description >/dev/null

step "a machine shop under the plant (selecting the plant saves its page)"
xdotool mousemove $PLANT_ROW click 1
sleep "$SELECT_PAUSE"
create_child 2 "$PLANT_ROW"
wait_drawn machine-shop "$PAGES_AREA" "the machine shop's pages" >/dev/null

step "a machine in the machine shop"
create_child 0
wait_drawn machine "$PAGES_AREA" "the machine's pages" >/dev/null

step "the machine renamed in the tree"
# The keys go to the in-place editor only once it is open: its frame changes the row.
row_before=$(import -window root -crop "$MACHINE_ROW_TEXT" -depth 8 rgb:- 2>/dev/null | md5sum)
keys F2
end=$(($(date +%s) + STEP_TIMEOUT))
until [ "$(import -window root -crop "$MACHINE_ROW_TEXT" -depth 8 rgb:- 2>/dev/null | md5sum)" != "$row_before" ]; do
  [ "$(date +%s)" -lt "$end" ] || fail "the in-place editor opened on the machine's row" "the row unchanged"
  sleep 0.2
done
sleep 0.3
keys ctrl+a
type_text "$MACHINE"
keys Return
settle
shot machine-renamed >/dev/null

step "each object selected shows its pages"
for row in "plant:$PLANT_ROW" "machine-shop:$SHOP_ROW" "machine:$MACHINE_ROW"; do
  xdotool mousemove ${row#*:} click 1
  sleep "$SELECT_PAUSE"
  wait_drawn "select-${row%%:*}" "$PAGES_AREA" "the pages of the ${row%%:*}" >/dev/null
done

export_structure "$OUT/structure-1.txt"
check_structure "$OUT/structure-1.txt"

step "quit"
focus "$main"
keys ctrl+q
wait_qx_end

step "start again: the last container opens"
start_main restarted
xdotool mousemove $PLANT_ROW click 1
sleep "$SELECT_PAUSE"
wait_drawn restarted-plant "$PAGES_AREA" "the plant's pages" >/dev/null
# The whole tree open, the machine selected: the picture of the main window in the README.
keys Right
xdotool mousemove $SHOP_ROW click 1
sleep "$SELECT_PAUSE"
keys Right
xdotool mousemove $MACHINE_ROW click 1
sleep "$SELECT_PAUSE"
wait_drawn restarted-machine "$PAGES_AREA" "the machine's pages" >/dev/null

export_structure "$OUT/structure-2.txt"
check_structure "$OUT/structure-2.txt"
step "the same tree and fields after the restart"
if [ "$BACKEND" = postgresql ] && [ -e "$QX_HOME/containers/$container.db" ]; then
  fail "the container's database on the PostgreSQL server" "an SQLite file $QX_HOME/containers/$container.db"
fi
if ! diff -q "$OUT/structure-1.txt" "$OUT/structure-2.txt" >/dev/null; then
  fail "the structure exported after the restart equals the one before" \
    "$(diff "$OUT/structure-1.txt" "$OUT/structure-2.txt" | head -n 20)"
fi

if [ "$BACKEND" = server ]; then
  second_workstation
fi

# The machine shop's data sources: the folder of its machines' daily trend archive, typed on the
# page and stored when another object is selected.
step "the machine shop's daily trend archive folder on its data sources page"
mkdir -p "$OUT/daily-trends"
xdotool mousemove $SHOP_ROW click 1
sleep "$SELECT_PAUSE"
xdotool mousemove $SOURCES_TAB click 1
settle
xdotool mousemove $DAILY_FOLDER_EDIT click 1
keys ctrl+a
type_text "$OUT/daily-trends"
shot daily-folder >/dev/null
xdotool mousemove $PLANT_ROW click 1
sleep "$SELECT_PAUSE"

# A portable collector under the machine shop (the shop's Create menu: Machine, then the DRK-210,
# DRK-220, DRK-740, PCX-25 and PCX-45 collectors, the data senders' listener and the machine shop
# server), its properties page shown.
step "a DRK-740 analyzer under the machine shop"
xdotool mousemove $SHOP_ROW click 1
sleep "$SELECT_PAUSE"
create_child 3 "$SHOP_ROW"
wait_drawn drk740 "$PAGES_AREA" "the analyzer's pages" >/dev/null

# A PCX-45 collector beside it (the Create menu's sixth entry, after the PCX-25). An online monitor
# is made below a machine or in a machine model, not in the shop.
step "a PCX-45 collector under the machine shop"
xdotool mousemove $SHOP_ROW click 1
sleep "$SELECT_PAUSE"
create_child 5 "$SHOP_ROW"
wait_drawn pcx45 "$PAGES_AREA" "the collector's properties page" >/dev/null

# A measurement point made on an element model's points page (the machine editor control), kept
# when another object is selected: the exported element models hold the point and its waveform.
step "an element model's points page adds a measurement point"
xdotool mousemove $ELEMENTS_TAB click 1
sleep "$SELECT_PAUSE"
xdotool mousemove $ROOT_ROW click 1
sleep "$SELECT_PAUSE"
create_child 0 "$ROOT_ROW"
wait_drawn element-model "$PAGES_AREA" "the element model's pages" >/dev/null
xdotool mousemove $POINTS_TAB click 1
# The editor says once that changed point settings can cost inspection data.
answer_box "$POINTS_TITLE"
wait_gone "$POINTS_TITLE"
xdotool mousemove $POINTS_GRID click 1
keys ctrl+p
settle
shot point-added >/dev/null
xdotool mousemove $ROOT_ROW click 1
answer_box "$POINTS_TITLE"  # save the changes?
wait_gone "$POINTS_TITLE"
settle
xdotool mousemove $ROOT_ROW click 1  # the keyboard back to the tree
sleep "$SELECT_PAUSE"
export_structure "$OUT/structure-3.txt"
for want in '"CLSNAME"="ElemModel"' '"CLSNAME"="Point"' '"CLSNAME"="Wave"'; do
  grep -qF -- "$want" "$OUT/structure-3.txt" || fail "$want in the exported element models" "$(grep -c '' "$OUT/structure-3.txt") lines without it"
done
xdotool mousemove $PLANTS_TAB click 1
sleep "$SELECT_PAUSE"

# Graphics mode: the pages of the container's graphics node, the signal comparison page among them
# (its list and its two signal view controls).
step "graphics mode shows the comparison pages"
# Graphics is offered in analysis mode: analysis first (the menu's first entry), then graphics.
open_mode_menu() {
  local shown
  shown=$(window_count)
  xdotool mousemove $MODE_MENU click 1
  wait_window_count $((shown + 1))
}
open_mode_menu
keys Down Return
sleep "$SELECT_PAUSE"
settle
step "analysis mode: the analyzer's communication page hosts the collector control"
# The analysis tree opens closed: the plant and the machine shop opened first.
for row in "$PLANT_ROW" "$SHOP_ROW"; do
  xdotool mousemove $row click 1
  sleep "$SELECT_PAUSE"
  keys Right
done
xdotool mousemove $ANALYZER_ROW click 1
sleep "$SELECT_PAUSE"
wait_drawn drk740-connection "$PAGES_AREA" "the analyzer's communication page" >/dev/null

# The PCX-45 collector's communication page, not connected.
step "analysis mode: the PCX-45 collector's communication page"
xdotool mousemove $COLLECTOR_ROW click 1
sleep "$SELECT_PAUSE"
wait_drawn pcx45-connection "$PAGES_AREA" "the collector's communication page" >/dev/null

# The machine's daily trends page hosts the archive control of the shop's folder. On SQLite the
# walk's archive host (qxe2earchive, on loopback at the archive port) serves the folder: an index
# with one trend file of the machine, whose trend "Speed" holds ten samples a minute apart from
# 2026-01-01 08:00, 12.5 to 17.0 Hz; the page shows it at once. Elsewhere no archive host runs, so
# the control reports that the folder's index could not be read (two boxes).
step "analysis mode: the machine's daily trends page hosts the archive control"
[ "$BACKEND" != sqlite ] || start_archive_host "$OUT/daily-trends" "$ARCHIVE_MACHINE"
xdotool mousemove $MACHINE_ROW click 1
sleep "$SELECT_PAUSE"
xdotool mousemove $DAILY_TAB click 1
if [ "$BACKEND" = sqlite ]; then
  wait_drawn daily-trend "$ARCHIVE_LEGEND" "the archived trend in the chart's legend" >/dev/null

  step "the archived trend saved as a CSV file holds its ten samples"
  settle
  xdotool mousemove $ARCHIVE_SAVE_ARROW click 1
  sleep 0.8
  xdotool mousemove $ARCHIVE_SAVE_CSV click 1
  wait_window "$TREND_EXPORT_TITLE"
  xdotool mousemove --window "$window" $EXPORT_FILE_FIELD click 1
  type_text "$OUT/daily.csv"
  keys Return
  wait_window "$TREND_EXPORT_DONE_TITLE"
  shot daily-exported >/dev/null
  focus "$window"
  keys Return
  wait_gone "$TREND_EXPORT_DONE_TITLE"
  stop_archive_host
  # Rows of the time (a date number: days since 1899-12-30) and the value: 46023 + 8 / 24 + i / 1440
  # and 12.5 + 0.5 i.
  tr -d '\r' <"$OUT/daily.csv" 2>/dev/null | awk -F, '/^[0-9.]+,[0-9.]+,$/ {
      t = 46023 + 8 / 24 + n / 1440; v = 12.5 + 0.5 * n; n++
      if ($1 - t > 2e-6 || t - $1 > 2e-6 || $2 - v > 1e-4 || v - $2 > 1e-4) bad++ }
    END { exit !(n == 10 && !bad) }' ||
    fail "ten samples of 12.5 + 0.5 i Hz a minute apart from 2026-01-01 08:00 in $OUT/daily.csv" \
      "$(grep -E '^[0-9.]+,' "$OUT/daily.csv" 2>&1 | head -n 12)"
else
  for box in index list; do
    wait_window "$BOX_TITLE"
    shot "archive-$box-box" >/dev/null
    focus "$window"
    keys Return
    end=$(($(date +%s) + STEP_TIMEOUT))
    while xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; do
      [ "$(date +%s)" -lt "$end" ] || fail "the $box box closed by Return" "it stays"
      sleep 0.2
    done
  done
  wait_gone "$BOX_TITLE"
fi
wait_drawn daily-trends "$ARCHIVE_TOOLBAR" "the archive control's tool bar" >/dev/null
open_mode_menu
shot mode-menu >/dev/null
keys Down Down Down Return
sleep "$SELECT_PAUSE"
settle
wait_drawn graphics-mode "$COMPARE_TOOLBAR" "the comparison control's tool bar" >/dev/null

if [ "$BACKEND" = server ]; then
  # No seeded models here: the models made for the monitor come right after the walk's own.
  # (A machine's model list opens with "< нет модели >" over the box and the models above it: the
  # model made here is the entry next to it in either walk.)
  NEW_MODEL_ROW="100 121"  # the first machine model
  ADD_ELEMENT_ROW="70 45"  # the element model list's second entry
  collect_scheduled "$OUT/server-home"
fi

step "quit"
focus "$main"
keys ctrl+q
wait_qx_end

# The closed container archived by the backup program, unattended with its progress bar only.
if [ "$BACKEND" != server ]; then
  # Measured values: a plant whose machine's point has ten inspections of its overall velocity,
  # the last three with the waveforms of the machine's two-channel shaft point, stored through the
  # container's inspection exchange collector as an imported inspection file would be, and the
  # machine's black-box record in the folder its shop names as its black-box data source (the
  # walk's seeding tool, in the walk's home with QX closed).
  step "measured values stored into the container"
  seed_rc=0
  timeout "$STEP_TIMEOUT" "$BUILD/tests/qxe2eseed" "$container" "$OUT/black-box" >"$OUT/seed.log" 2>&1 || seed_rc=$?
  [ "$seed_rc" -eq 0 ] || fail "qxe2eseed stores the inspections" "status $seed_rc: $(tail -n 3 "$OUT/seed.log")"

  step "start again: the seeded plant in the tree"
  start_main seeded-tree
  xdotool mousemove $DEMO_PLANT_ROW click 1
  sleep "$SELECT_PAUSE"

  step "the point's page shows its velocity trend in the trend chart"
  open_to_first_point
  sleep "$SELECT_PAUSE"
  wait_drawn trend-page "$TREND_CHART" "the trend chart of the point" >/dev/null

  if [ "$BACKEND" = sqlite ]; then
    step "the trend chart's print preview"
    xdotool mousemove $CHART_PRINT_ARROW click 1
    sleep 0.8
    xdotool mousemove $CHART_PREVIEW click 1
    wait_window "$PREVIEW_TITLE"
    settle
    shot trend-preview >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$PREVIEW_TITLE"
  fi

  step "the trend chart's data saved as a CSV file"
  xdotool mousemove $CHART_SAVE_ARROW click 1
  sleep 0.8
  xdotool mousemove $CHART_SAVE_CSV click 1
  wait_window "$TREND_EXPORT_TITLE"
  xdotool mousemove --window "$window" $EXPORT_FILE_FIELD click 1
  type_text "$OUT/trend.csv"
  keys Return
  wait_window "$TREND_EXPORT_DONE_TITLE"
  shot trend-exported >/dev/null
  focus "$window"
  keys Return
  wait_gone "$TREND_EXPORT_DONE_TITLE"
  rows=$(tr -d '\r' <"$OUT/trend.csv" 2>/dev/null | grep -cE '^[0-9.]+,[0-9.]+,$' || true)
  [ "$rows" = 10 ] || fail "the ten inspections as rows of $OUT/trend.csv" "$rows rows"

  # The machine's element "Bearing" (its model's element model, linked into the machine) holds the
  # two-channel point "Shaft", whose waveforms the last three inspections stored.
  step "the shaft's orbit page shows its orbits in the orbit view control"
  xdotool mousemove $SEEDED_POINT_ROW click 1
  sleep "$SELECT_PAUSE"
  keys Down  # the element
  sleep "$SELECT_PAUSE"
  keys Right
  sleep 0.4
  keys Down  # its two-channel point
  sleep "$SELECT_PAUSE"
  xdotool mousemove $ORBIT_TAB click 1
  wait_drawn orbit-page "$ORBIT_AREA" "the orbit of the shaft" >/dev/null

  if [ "$BACKEND" = sqlite ]; then
    step "the orbit view's print preview"
    xdotool mousemove $ORBIT_PRINT_ARROW click 1
    sleep 0.8
    xdotool mousemove $ORBIT_PREVIEW click 1
    wait_window "$ORBIT_PREVIEW_TITLE"
    settle
    shot orbit-preview >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$ORBIT_PREVIEW_TITLE"

    step "the orbit view's screen options dialog"
    xdotool mousemove $ORBIT_VIEW_ARROW click 1
    sleep 0.8
    xdotool mousemove $ORBIT_SCREEN_OPTIONS click 1
    wait_window "$ORBIT_OPTIONS_TITLE"
    settle
    shot orbit-options >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$ORBIT_OPTIONS_TITLE"
  fi

  # The run-up measured at "1H": the band at the running speed (1 x the tachometer's rotation
  # frequency) with its phase, shown by the amplitude-phase view control of the Nyquist page.
  step "the Nyquist page of a point shows its band at the running speed on the Nyquist plane"
  xdotool mousemove $RADIAL_POINT_ROW click 1
  wait_drawn radial-point "$NYQUIST_TAB_AREA" "the point's pages" >/dev/null
  xdotool mousemove $NYQUIST_TAB click 1
  sleep "$SELECT_PAUSE"
  settle
  wait_drawn nyquist-page "$NYQUIST_PLANE" "the band's locus on the Nyquist plane" >/dev/null

  if [ "$BACKEND" = sqlite ]; then
    # The amplitude-phase control's option dialogs from its View menu, closed unchanged.
    step "the Nyquist view's data options and screen options dialogs"
    for dialog in DATA SCREEN; do
      item=NYQUIST_${dialog}_OPTIONS title=NYQUIST_${dialog}_TITLE
      # The first click after a closed dialog may only give the page back its focus: the menu is
      # asked for until it shows.
      shown=$(window_count)
      for ((try = 0; try < 5; try++)); do
        xdotool mousemove $NYQUIST_VIEW_ARROW click 1
        sleep 0.5
        [ "$(window_count)" -le "$shown" ] || break
      done
      wait_window_count $((shown + 1))
      sleep 0.3
      xdotool mousemove ${!item} click 1
      wait_window "${!title}"
      settle
      shot "nyquist-$(tr A-Z a-z <<<"$dialog")-options" >/dev/null
      focus "$window"
      keys Escape
      wait_gone "${!title}"
    done
  fi

  # The point's trends page (its first): the chart's cursor put on the sixth inspection (a click
  # moves it to the nearest measurement, on the nearest trend: the tachometer's, which has no
  # signals, so the jump is off), then the band's trend made current (its waveforms are stored):
  # the jump to the measurement is on and shows the signals page with that inspection's signal
  # chosen, the fifth of the list (newest first), not the newest one the page starts with.
  step "the trend page's jump to the measurement at the chart's cursor shows its signal"
  xdotool mousemove $POINT_TRENDS_TAB click 1
  wait_drawn radial-trends "$POINT_TRENDS_LEGEND" "the point's trends" >/dev/null
  settle
  click_until "$TREND_AT_PEAK" 3 cursor_at_peak
  settle
  click_until "$LEGEND_BAND_ROW" 3 goto_enabled
  shot goto-enabled >/dev/null
  click_until "$GOTO_BUTTON" 10 goto_shown
  settle
  shot goto-signal >/dev/null
  ! signal_row_chosen 1 || fail "the newest signal not chosen besides" "$(shot goto-two-rows)"
  # That inspection's waveform of "1H": at the resonance its 50 Hz turn is 5 mm/s (0 to peak) and
  # its second harmonic 0.5 mm/s, shown as displacement: v / (2 pi f) / sqrt(2), 11.2540 um and
  # 0.5627 um. The export names the signal's run speed, that inspection's 20 Hz.
  export_spectrum "$OUT/spectrum-1h.csv"
  grep -q '^"Tacho (Гц)",20\.00,' "$OUT/spectrum-1h.csv" ||
    fail "the run speed 20.00 Hz of the sixth inspection in $OUT/spectrum-1h.csv" "$(grep Tacho "$OUT/spectrum-1h.csv")"
  for line in 50:11.2540 100:0.5627; do
    check_spectrum_line "$OUT/spectrum-1h.csv" "${line%%:*}" "${line#*:}"
  done

  # The plant's first page, its inspection report: made from the last inspection of its machines
  # and shown in the page's preview (no printer here: the PDF printer stands in).
  step "the plant's inspection report made and shown on its page"
  xdotool mousemove $DEMO_PLANT_ROW click 1
  sleep "$SELECT_PAUSE"
  # The report takes seconds to be made (a click while it is made starts it again), so the button
  # is clicked again only after 30 s without the table.
  click_until "$CREATE_REPORT_BUTTON" 30 region_drawn "$INSP_REPORT_TABLE"
  wait_drawn inspection-report "$INSP_REPORT_TABLE" "the report's table of points" >/dev/null

  step "the report's options dialog"
  xdotool mousemove $REPORT_OPTIONS_BUTTON click 1
  wait_window "$REPORT_OPTIONS_TITLE"
  settle
  shot report-options >/dev/null
  focus "$window"
  keys Escape
  wait_gone "$REPORT_OPTIONS_TITLE"

  # The machine model's trend set "Run-up" (the tachometer's frequency and the band at the running
  # speed): on the machine's trends page, then in its editor on the model.
  step "the machine's trends page shows the model's trend set in the trend chart"
  xdotool mousemove $SEEDED_MACHINE_ROW click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $MACHINE_TRENDS_TAB click 1
  wait_drawn machine-trends "$MACHINE_TRENDS_TOOLBAR" "the trend chart of the trend set" >/dev/null

  # The machine's inspections page: the seeded inspections listed, newest first; a comment given
  # to the newest one is stored and shown in the list.
  step "the machine's inspections page lists its inspections and stores a comment"
  xdotool mousemove $MACHINE_INSPECTIONS_TAB click 1
  wait_drawn machine-inspections "$INSPECTION_DATES" "the machine's inspections" >/dev/null
  xdotool mousemove $EDIT_COMMENTS click 1
  wait_window "$COMMENTS_TITLE"
  settle
  xdotool type --delay 50 "Bearing checked"
  shot inspection-comment >/dev/null
  keys Return
  wait_gone "$COMMENTS_TITLE"
  wait_drawn inspection-commented "$FIRST_COMMENT" "the stored comment in the list" >/dev/null

  step "configuration mode: the machine model's monitoring formulas and trend sets pages"
  open_mode_menu
  keys Down Down Return
  sleep "$SELECT_PAUSE"
  settle
  xdotool mousemove $MODELS_TAB click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $MODEL_ROW click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $FORMULAS_TAB click 1
  wait_drawn formula-editor "$FORMULA_HEADERS" "the formula editor control" >/dev/null
  xdotool mousemove $FAMILIES_TAB click 1
  wait_drawn family-editor "$FAMILY_BUTTONS" "the trend sets page" >/dev/null

  # Graphics mode's trend comparison: the point's trend chosen in the tree and added to the chart;
  # quitting asks whether to keep the compared set.
  step "graphics mode: the point's trend added to the trend comparison"
  open_mode_menu
  keys Down Return  # analysis, where graphics is offered
  sleep "$SELECT_PAUSE"
  settle
  open_mode_menu
  keys Down Down Down Return
  sleep "$SELECT_PAUSE"
  settle
  xdotool mousemove $PLANTS_TAB click 1
  sleep "$SELECT_PAUSE"
  xdotool mousemove $DEMO_PLANT_ROW click 1
  sleep "$SELECT_PAUSE"
  open_to_first_point
  sleep "$SELECT_PAUSE"
  xdotool mousemove $COMPARE_ADD click 1
  wait_drawn trend-comparison "$COMPARE_CHART" "the compared trend" >/dev/null

  step "quit, keeping the compared set"
  focus "$main"
  keys ctrl+q
  wait_window "$COMPARE_SAVE_TITLE"
  shot compare-save >/dev/null
  focus "$window"
  keys Return
  wait_qx_end

  step "the backup program archives the container into a zip file"
  archive=$OUT/$container.zip
  safekeep_rc=0
  timeout "$STEP_TIMEOUT" "$BUILD/bin/SafeKeep" /OPERATION:A "/CONTAINER:$container" "/ZIPFILE:$archive" /GUI:1 \
    >"$OUT/safekeep.log" 2>&1 || safekeep_rc=$?
  [ "$safekeep_rc" -eq 0 ] || fail "SafeKeep ends with status 0" "status $safekeep_rc: $(tail -n 3 "$OUT/safekeep.log")"
  # A zip file with at least one entry: its local header's signature, more than the empty end record.
  [ -s "$archive" ] && [ "$(head -c 4 "$archive" | od -An -tx1 | tr -d ' ')" = 504b0304 ] &&
    [ "$(stat -c %s "$archive")" -gt 22 ] || fail "a zip file of the container at $archive" "$(ls -l "$archive" 2>&1)"

  # The plants root's scheduled task as cron starts it: one collection over the container's online
  # devices (none here), its notice on the display while it runs.
  step "the scheduled collection program runs over the container"
  timed_rc=0
  timeout "$STEP_TIMEOUT" "$BUILD/bin/SurveyGatherTimed" "$container" >"$OUT/surveygathertimed.log" 2>&1 ||
    timed_rc=$?
  [ "$timed_rc" -eq 0 ] && ! grep -q "cannot be opened" "$OUT/surveygathertimed.log" ||
    fail "SurveyGatherTimed opens the container and ends with status 0" \
      "status $timed_rc: $(tail -n 3 "$OUT/surveygathertimed.log")"

  # The program's other windows and pages, on SQLite only: the PostgreSQL walk has shown the same
  # pages on its backend up to here, and each of these pages' data access is tested on both.
  if [ "$BACKEND" = sqlite ]; then
    step "start again: the container's event journal from the tool bar"
    start_main journal-restarted
    xdotool mousemove $JOURNAL_BUTTON click 1
    wait_window "$JOURNAL_TITLE"
    wait_drawn event-journal "$JOURNAL_LIST" "the container's events" >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$JOURNAL_TITLE"

    # The plants root (selected at the start): its recommendations and its scheduled collection.
    step "the plants root's recommendations and scheduled tasks pages"
    focus "$main"
    xdotool mousemove $RECOMMENDATIONS_TAB click 1
    wait_drawn recommendations "$RECOMMENDATIONS_HEADER" "the recommendations' table" >/dev/null
    xdotool mousemove $SCHEDULE_TAB click 1
    wait_drawn scheduled-tasks "$SCHEDULE_AUTO" "the automatic collection's switch" >/dev/null

    step "the About box"
    focus "$main"
    menu_entry "$HELP_MENU" "$ABOUT"
    wait_window "$ABOUT_TITLE"
    settle
    shot about >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$ABOUT_TITLE"

    step "the settings sheet's pages: the data interval, the interface size, the default collector"
    focus "$main"
    menu_entry "$SETTINGS_MENU" "$DATA_SETTINGS"
    wait_window "$SETTINGS_TITLE"
    settle
    shot settings-interval >/dev/null
    xdotool mousemove --window "$window" $SETTINGS_SIZE_TAB click 1
    settle
    shot settings-size >/dev/null
    xdotool mousemove --window "$window" $SETTINGS_DEVICE_TAB click 1
    settle
    shot settings-device >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$SETTINGS_TITLE"

    step "the container's text editor shows its structure"
    focus "$main"
    menu_entry "$SERVICE_MENU" "$TEXT_EDITOR"
    wait_window "$TEXT_EDITOR_TITLE"
    wait_drawn text-editor "$TEXT_EDITOR_TEXT" "the container's structure as text" >/dev/null
    focus "$window"
    keys Escape
    wait_gone "$TEXT_EDITOR_TITLE"

    # The calculation is run as a user comes to it after changing the model: from configuration
    # mode back to analysis, the plants root selected again. The seeded machine's model got its
    # calculated parameter (2 x the rotation frequency + 0.5) after its inspections were stored:
    # none of them has a value of it yet.
    step "configuration mode and back to analysis from the Mode menu"
    [ "$(calculated_values)" = "" ] ||
      fail "no calculated values before the recalculation" "$(calculated_values)"
    focus "$main"
    open_mode_menu
    keys Down Down Return  # configuration
    wait_drawn mode-configuration "$MODEL_TREE_TAB_AREA" "the model trees' tabs of configuration mode" >/dev/null
    settle
    open_mode_menu
    keys Down Return  # analysis
    wait_blank "$MODEL_TREE_TAB_AREA" "analysis mode: the plant tree's tab alone"
    settle
    xdotool mousemove $ROOT_ROW click 1
    sleep "$SELECT_PAUSE"
    settle

    # The bands and parameters calculated again from the stored signals for the whole container (the
    # plants root is selected): asked twice, then a box says it is done.
    step "the band and parameter calculation over the container"
    focus "$main"
    menu_entry "$SERVICE_MENU" "$BAND_CALCULATION"
    answer_box "$BANDS_TITLE"
    wait_gone "$BANDS_TITLE"
    answer_box "$QUESTION_TITLE"  # a long operation: go on?
    wait_unmapped "$window"
    wait_window "$QUESTION_TITLE"  # done
    shot bands-calculated >/dev/null
    focus "$window"
    keys Return
    wait_gone "$QUESTION_TITLE"

    # Each of the ten inspections has its value of the calculated parameter: 2 x its rotation
    # frequency (10, 12 ... 28 Hz) + 0.5.
    step "the stored inspections hold the calculated parameter's values"
    want=$(awk 'BEGIN { for (i = 0; i < 10; i++) printf "%s%.4f", (i ? " " : ""), 2 * (10 + 2 * i) + 0.5 }')
    [ "$(calculated_values)" = "$want" ] ||
      fail "the calculated values $want in $QX_HOME/containers/$container.db" "$(calculated_values)"

    step "the window's picture saved as a bitmap"
    focus "$main"
    menu_entry "$FILE_MENU" "$SAVE_PICTURE"
    wait_window "$SAVE_PICTURE_TITLE"
    focus "$window"
    keys ctrl+a
    type_text "$OUT/window.bmp"
    keys Return
    wait_gone "$SAVE_PICTURE_TITLE"
    end=$(($(date +%s) + STEP_TIMEOUT))
    until [ "$(head -c 2 "$OUT/window.bmp" 2>/dev/null)" = BM ]; do
      [ "$(date +%s)" -lt "$end" ] || fail "a bitmap at $OUT/window.bmp" "$(ls -l "$OUT/window.bmp" 2>&1)"
      sleep 0.2
    done

    # The last inspections of the container's machines exported into a folder (zipped inspection
    # files), then loaded back from there.
    step "the inspections exported into a folder"
    mkdir -p "$OUT/inspections"
    focus "$main"
    menu_entry "$FILE_MENU" "$EXPORT_INSPECTIONS"
    wait_window "$INSPECTIONS_EXPORT_TITLE"
    export_dialog=$window
    focus "$export_dialog"
    xdotool mousemove --window "$export_dialog" $INSPECTIONS_FOLDER_BUTTON click 1
    wait_window "$FOLDER_TITLE"
    enter_folder "$FOLDER_TITLE" "$OUT/inspections"
    focus "$export_dialog"
    xdotool mousemove --window "$export_dialog" $INSPECTIONS_EXPORT_OK click 1
    answer_box "$WARNING_TITLE"  # the files' names are made: files of the folder may be replaced
    answer_box "$CONFIRM_TITLE"  # a long operation: go on?
    wait_window "$INSPECTIONS_EXPORTED_TITLE"
    shot inspections-exported >/dev/null
    focus "$window"
    keys Return
    wait_gone "$INSPECTIONS_EXPORTED_TITLE"
    inspection_zip=$(ls "$OUT"/inspections/*.[Zz][Ii][Pp] 2>/dev/null | head -n 1)
    [ -n "$inspection_zip" ] || fail "a zipped inspection file in $OUT/inspections" "$(ls "$OUT/inspections")"

    step "the exported inspections loaded back"
    focus "$main"
    menu_entry "$FILE_MENU" "$IMPORT_INSPECTIONS"
    wait_window "$IMPORT_TITLE"  # the file dialog
    focus "$window"
    type_text "$inspection_zip"
    keys Return
    wait_unmapped "$window"
    answer_box "$IMPORT_TITLE"  # a long operation: go on?
    wait_window "$IMPORTED_TITLE"
    shot inspections-imported >/dev/null
    focus "$window"
    keys Return
    wait_gone "$IMPORTED_TITLE"

    # The logon dialog again from the File menu: the open container offered, opened again (the tree
    # starts anew at the plants root).
    step "the logon dialog opens the same container again"
    focus "$main"
    menu_entry "$FILE_MENU" "$LOGON"
    wait_window "$LOGON_TITLE"
    shot logon-again >/dev/null
    focus "$window"
    keys Return
    wait_gone "$LOGON_TITLE"
    sleep "$SELECT_PAUSE"
    wait_drawn reopened "$TREE_AREA" "the plant tree" >/dev/null

    step "the tree by machines: a shop's and a machine's lists"
    focus "$main"
    menu_entry "$VIEW_MENU" "$VIEW_BY_MACHINES"
    sleep "$SELECT_PAUSE"
    wait_drawn tree-by-machines "$BY_MACHINES_COMBOS" "the lists of shops and machines" >/dev/null
    menu_entry "$VIEW_MENU" "$VIEW_ALL_PLANTS"
    sleep "$SELECT_PAUSE"
    settle

    # The tree opened whole; each object's pages are awaited by a part of its tab bar that the previous
    # object's bar leaves blank (or fills), before a tab is clicked.
    step "the point 1H's trends page: the run-up's amplitude, phase and speed"
    xdotool mousemove $ROOT_ROW click 1
    sleep "$SELECT_PAUSE"
    keys asterisk  # the whole tree opened
    settle
    xdotool mousemove $ALL_1H_ROW click 1
    sleep "$SELECT_PAUSE"
    wait_drawn point-tabs "$POINT_TABS_END" "the point's tab bar" >/dev/null
    settle
    xdotool mousemove $POINT_TRENDS_TAB click 1
    wait_drawn point-trends "$POINT_TRENDS_LEGEND" "the point's trends" >/dev/null

    step "the plant's diagnostician report"
    xdotool mousemove $ALL_DEMO_WORKS_ROW click 1
    sleep "$SELECT_PAUSE"
    wait_blank "$POINT_TABS_END" "the plant's shorter tab bar"
    settle
    xdotool mousemove $DIAGNOSTICIAN_TAB click 1
    wait_drawn diagnostician-report "$DIAG_REPORT_TABLE" "the report's table of machines" >/dev/null

    step "the shaft's channel X: its signals page shows the stored signals and a spectrum"
    xdotool mousemove $ALL_X_ROW click 1
    sleep "$SELECT_PAUSE"
    wait_blank "$DIAGNOSTICIAN_TAB_AREA" "the channel's two tabs"
    wait_drawn channel-tabs "$CHANNEL_TABS" "the channel's tab bar" >/dev/null
    settle
    xdotool mousemove $SIGNALS_TAB click 1
    settle
    wait_drawn channel-signals "$SIGNAL_LIST" "the channel's signals" >/dev/null

    # The newest signal's spectrum as the control exports it: its lines are root-mean-square values,
    # 10 Hz apart. The seeded waveform holds 50 um (0 to peak) at 50 Hz and the tone of 5 um at
    # 100 Hz, each on a line: 35.3553 um and 3.5355 um, nothing on the lines beside the tone.
    step "the channel's spectrum saved as a CSV file holds the seeded tones at their RMS values"
    export_spectrum "$OUT/spectrum.csv"
    for line in 50:35.3553 90:0 100:3.5355 110:0; do
      check_spectrum_line "$OUT/spectrum.csv" "${line%%:*}" "${line#*:}"
    done
    # shellcheck source=readouts.sh
    source "$here/readouts.sh"  # the control's readouts on the same signal, as a screen reader reads them

    step "the machine's measurement points page lists its points"
    xdotool mousemove $ALL_PUMP_ROW click 1
    sleep "$SELECT_PAUSE"
    wait_drawn machine-tabs "$MACHINE_TABS_END" "the machine's tab bar" >/dev/null
    settle  # the machine's pages load its data with the window disabled
    xdotool mousemove $MACHINE_POINTS_TAB click 1
    settle
    wait_drawn machine-points "$MACHINE_POINTS_ROWS" "the machine's points" >/dev/null

    step "the analyzer's routes page"
    xdotool mousemove $ALL_ANALYZER_ROW click 1
    sleep "$SELECT_PAUSE"
    wait_blank "$MACHINE_TABS_END" "the analyzer's shorter tab bar"
    settle
    xdotool mousemove $ROUTES_TAB click 1
    wait_drawn analyzer-routes "$ROUTES_HEADER" "the route grid's headers" >/dev/null

    step "graphics mode: the channel's signal added to the signal comparison"
    open_mode_menu
    keys Down Down Down Return  # graphics (offered in analysis mode)
    sleep "$SELECT_PAUSE"
    settle
    xdotool mousemove $COMPARE_SIGNALS_TAB click 1
    settle
    xdotool mousemove $ROOT_ROW click 1
    sleep "$SELECT_PAUSE"
    keys asterisk
    settle
    xdotool mousemove $ALL_X_ROW click 1
    sleep "$SELECT_PAUSE"
    settle
    xdotool mousemove $COMPARE_SIGNAL_ADD click 1
    wait_drawn signal-comparison "$COMPARE_SIGNAL_ROW" "the compared signal" >/dev/null
    collect_by_hand  # collecting from a simulated monitor, by hand through the shell

    # shellcheck source=views.sh
    source "$here/views.sh"
    # shellcheck source=runup.sh
    source "$here/runup.sh"  # the run-up page's black-box viewer over the seeded record
    # shellcheck source=route.sh
    source "$here/route.sh"  # a route loaded into a simulated portable analyzer and read back
    # shellcheck source=listener.sh
    source "$here/listener.sh"  # a data sender's waveform taken by a listener made in the tree

    step "quit"
    focus "$main"
    keys ctrl+q
    wait_qx_end
    check_sent_waveform  # what the listener left in the point, read from the closed container
  fi
fi
printf 'walk on %s passed in %s s; pictures in %s\n' "$BACKEND" "$(elapsed)" "$OUT"
