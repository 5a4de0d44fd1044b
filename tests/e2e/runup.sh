# The run-up/coast-down page of the seeded machine, sourced by walk.sh in its SQLite part after
# views.sh: the black-box viewer control over the machine shop's black-box data source, where the
# seeding tool wrote one record of the machine (BBD-run_20260101_0800_300.zip): ten samples a
# second apart of the point 1H's velocity "1x", 0.25 + i mm/s. The engineer marks the record in the
# control's file list, reads the F(t) trend and saves it as a CSV file.

# The tree opened whole (views.sh): the point 1H below the shaft and the collection's four rows.
# Its waveform's calculated band set is served by the point's run-up page ("Выбеги", its fourth).
ALL_1H_AFTER_COLLECTION_ROW="130 445"
RUNUP_TAB="572 83"
RUNUP_FILE_ROW=150x12+245+129     # the control's file list: its first row, the record's time
RUNUP_FILE_CHECK="251 135"        # that row's check box
RUNUP_PLOT=660x720+595+200        # the F(t) page's trend chart: its plot right of the value axis
RUNUP_GREEN="#00FF00"             # the first trend's colour
RUNUP_SAVE_ARROW="1094 173"       # the chart's tool bar: the save menu's arrow and its CSV entry
RUNUP_SAVE_CSV="1079 240"

step "analysis mode: the point 1H's run-up page lists the machine's black-box record"
focus "$main"
xdotool mousemove $ALL_1H_AFTER_COLLECTION_ROW click 1
sleep "$SELECT_PAUSE"
wait_drawn runup-point "$POINT_TABS_END" "the point 1H's tab bar" >/dev/null
settle  # the point's first page loads its trends with the window held
xdotool mousemove $RUNUP_TAB click 1
settle
shot runup-page >/dev/null
wait_drawn runup-files "$RUNUP_FILE_ROW" "the record's row in the black-box viewer's file list" >/dev/null

# The chart shows its axes and grid before any trend: the trend is its line in the first trend's
# colour across the plot.
trend_pixels() { import -window root -crop "$RUNUP_PLOT" -depth 8 txt:- 2>/dev/null | grep -c "$RUNUP_GREEN" || true; }
step "the record marked in the file list: its F(t) trend drawn"
[ "$(trend_pixels)" -eq 0 ] || fail "no trend in $RUNUP_PLOT before the record is marked" "$(trend_pixels) pixels"
xdotool mousemove $RUNUP_FILE_CHECK click 1
end=$(($(date +%s) + STEP_TIMEOUT))
until [ "$(trend_pixels)" -ge 600 ]; do
  [ "$(date +%s)" -lt "$end" ] || fail "the record's trend drawn in $RUNUP_PLOT within $STEP_TIMEOUT s" \
    "$(trend_pixels) pixels of it in $(shot runup-no-trend)"
  sleep 0.3
done
settle
shot runup-trend >/dev/null

# What the engineer reads of the record: the trend's samples, a second apart from 0 s, in mm/s.
step "the record's trend saved as a CSV file holds its ten samples"
shown=$(window_count)
for ((try = 0; try < 5; try++)); do
  xdotool mousemove $RUNUP_SAVE_ARROW click 1
  sleep 0.5
  [ "$(window_count)" -le "$shown" ] || break
done
wait_window_count $((shown + 1))
sleep 0.3
xdotool mousemove $RUNUP_SAVE_CSV click 1
wait_window "$TREND_EXPORT_TITLE"
xdotool mousemove --window "$window" $EXPORT_FILE_FIELD click 1
type_text "$OUT/runup.csv"
keys Return
wait_window "$TREND_EXPORT_DONE_TITLE"
shot runup-exported >/dev/null
focus "$window"
keys Return
wait_gone "$TREND_EXPORT_DONE_TITLE"
# The trend is named by the record's time; its rows are the time in seconds and the value in mm/s.
tr -d '\r' <"$OUT/runup.csv" 2>/dev/null | grep -qxF '"2026.01.01 08:00",,' ||
  fail "the trend of the record of 2026-01-01 08:00 in $OUT/runup.csv" "$(grep -c '' "$OUT/runup.csv" 2>&1) lines without it"
tr -d '\r' <"$OUT/runup.csv" 2>/dev/null | awk -F, '/^[0-9.]+,[0-9.]+,$/ {
    t = n; v = 0.25 + n; n++
    if ($1 - t > 1e-6 || t - $1 > 1e-6 || $2 - v > 1e-4 || v - $2 > 1e-4) bad++ }
  END { exit !(n == 10 && !bad) }' ||
  fail "ten samples of 0.25 + i mm/s a second apart in $OUT/runup.csv" \
    "$(head -n 20 "$OUT/runup.csv" 2>&1)"
