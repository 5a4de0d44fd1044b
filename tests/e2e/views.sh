# The views' own readable outputs on the seeded data, sourced by walk.sh in its SQLite part once
# the seeded plant's pages were walked: the orbit view control's CSV export and its drawing at the
# default scale.
#
# The shaft's newest waveforms (256 samples at 2560 samples a second) are, at sample i with
# a = 2 pi 5 i / 256: X = 50 cos(a) + 5 cos(2a), Y = 40 cos(a + 1.3) + 5 cos(2a) in um.

# The tree opened whole: the machine's two-channel point "Shaft", below the four rows the
# collection by hand (collect.sh, sourced before) added to the machine shop: its machine, element,
# point and monitor.
ALL_SHAFT_ROW="130 373"
ORBIT_SAVE_ARROW="940 110"    # the orbit view's tool bar: the Save menu's arrow and its CSV entry
ORBIT_SAVE_CSV="985 179"
ORBIT_CSV_TITLE='^Параметры сохранения в CSV-файл$'
ORBIT_CSV_OK="402 233"        # that dialog's OK, in the dialog
ORBIT_CSV_DONE_TITLE='^Сохранение в CSV-файл$'
ORBIT_PANE=484x790+384+178    # the orbit pane: its square picture of rings and axis cross
ORBIT_GREY=192                # the rings' and axes' grey and the orbit's green on the screen
ORBIT_GREEN="0,255,0"

# The orbit view's waves (X and Y, sample by sample) saved through its Save menu as a CSV file.
export_orbit() {
  local shown try
  shown=$(window_count)
  for ((try = 0; try < 5; try++)); do
    xdotool mousemove $ORBIT_SAVE_ARROW click 1
    sleep 0.5
    [ "$(window_count)" -le "$shown" ] || break
  done
  wait_window_count $((shown + 1))
  sleep 0.3
  xdotool mousemove $ORBIT_SAVE_CSV click 1
  wait_window "$ORBIT_CSV_TITLE"
  settle
  xdotool mousemove --window "$window" $ORBIT_CSV_OK click 1
  wait_window "$SAVE_PICTURE_TITLE"
  focus "$window"
  keys ctrl+a
  type_text "$1"
  keys Return
  wait_window "$ORBIT_CSV_DONE_TITLE"
  shot "$(basename "$1" .csv)-exported" >/dev/null
  focus "$window"
  keys Return
  wait_gone "$ORBIT_CSV_DONE_TITLE"
}

step "analysis mode: the shaft's orbit page again"
focus "$main"
open_mode_menu
keys Down Return  # analysis
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $ROOT_ROW click 1
sleep "$SELECT_PAUSE"
# The tree opened whole, down to the shaft (a key is lost while the root's pages load).
press_until asterisk row_drawn "${ALL_SHAFT_ROW#* }" 138
settle
xdotool mousemove $ALL_SHAFT_ROW click 1
sleep "$SELECT_PAUSE"
settle
xdotool mousemove $ORBIT_TAB click 1
settle
wait_drawn orbit-again "$ORBIT_AREA" "the orbit of the shaft" >/dev/null

# The picture's outer ring: its centre where the axis cross's lines meet (the row and the column of
# the most grey pixels), its radius half the horizontal axis line, which ends on the ring. Prints
# the ring (centre and radius), the orbit's pixels and those of them outside the ring.
orbit_in_ring() {
  convert "$1" -crop "$ORBIT_PANE" -depth 8 txt:- 2>/dev/null | awk -v grey="$ORBIT_GREY" -v green="$ORBIT_GREEN" '
    NR > 1 {
      split($1, p, /[,:]/); c = $2; gsub(/[()]/, "", c); split(c, v, ",")
      x = p[1]; y = p[2]
      if (v[1] == grey && v[2] == grey && v[3] == grey) {
        if (++row[y] > row[cy]) cy = y
        if (++col[x] > col[cx]) cx = x
        if (!(y in left) || x < left[y]) left[y] = x
        if (!(y in right) || x > right[y]) right[y] = x
      } else if (v[1] "," v[2] "," v[3] == green) { n++; gx[n] = x; gy[n] = y }
    }
    END {
      r = (right[cy] - left[cy]) / 2; out = 0
      for (i = 1; i <= n; i++) if ((gx[i] - cx) ^ 2 + (gy[i] - cy) ^ 2 > (r + 1.5) ^ 2) out++
      printf "ring at %d,%d of radius %.1f; %d orbit pixels, %d outside\n", cx, cy, r, n, out
    }'
}

# What the engineer reads of the orbit: the visible part of the waves (the time window from 13 to
# 87 ms at its default) sample by sample within 0.01 um (the stored waves and their display arrays
# keep about four significant digits here), the peaks and the largest deflection over the waves.
step "the orbit's waves saved as a CSV file hold the seeded samples and peaks"
export_orbit "$OUT/orbit.csv"
info() { tr -d '\r' <"$OUT/orbit.csv" | grep -F "\"$1\"," | cut -d, -f2; }
[ "$(info 'Единица измерения:')" = '"мкм"' ] && [ "$(info 'Макс. пик (X):')" = '55.0 мкм' ] &&
  [ "$(info 'Макс. пик (Y):')" = '44.5 мкм' ] && [ "$(info 'Макс. отклонение: ')" = '58.2 мкм' ] ||
  fail "waves in um with the peaks X 55.0, Y 44.5 and the deflection 58.2 in $OUT/orbit.csv" \
    "$(tr -d '\r' <"$OUT/orbit.csv" | grep -E 'Единица|Макс')"
rows=$(tr -d '\r' <"$OUT/orbit.csv" | awk -F, '
  BEGIN { pi = atan2(0, -1) }
  $1 == "" && $3 ~ /^[0-9]+$/ {
    i = int($4 * 2560 + 0.5); a = 2 * pi * 5 * i / 256
    x = 50 * cos(a) + 5 * cos(2 * a); y = 40 * cos(a + 1.3) + 5 * cos(2 * a)
    if ((x - $5) ^ 2 > 1e-4 || (y - $6) ^ 2 > 1e-4) { printf "row %d (sample %d): %s %s, not %.6f %.6f\n", $3, i, $5, $6, x, y; exit }
    n++
  }
  END { if (n) print n }')
[ "$rows" = 190 ] ||
  fail "the 190 samples from 13 to 87 ms of the seeded waves in $OUT/orbit.csv" "${rows:-no rows}"

step "the orbit at the default scale lies inside the picture's outer ring"
settle
pic=$(shot orbit-scale)
ring=$(orbit_in_ring "$pic")
echo "  $ring"
case $ring in
  *" of radius "[1-9][0-9][0-9]*"; "[1-9][0-9][0-9]*" orbit pixels, 0 outside") ;;
  *) fail "the orbit's pixels inside the outer ring in $ORBIT_PANE of $pic" "$ring" ;;
esac
