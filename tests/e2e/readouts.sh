# The signal view control's readouts as a screen reader reads them (over the accessibility bus, by
# readouts.py): its status bar's cursor readouts and RMS values on the channel X's newest signal,
# after moves of the cursor and zooms by keys. Sourced by walk.sh in its SQLite part on the
# channel's signals page, where the control shows the spectrum.
#
# The channel's newest waveform: 256 samples at 2560 samples a second (100 ms), at sample i with
# a = 2 pi 5 i / 256: x = 50 cos(a) + 5 cos(2a) um. Its spectrum's lines, 10 Hz apart, hold the
# tones' RMS values: 35.3553 um at 50 Hz and 3.5355 um at 100 Hz, nothing elsewhere (both:
# 35.5317 um); the RMS over a time window is that of the seeded samples inside it (wave_rms).

SIGNAL_PLOT_LEFT="445 300"        # in its plot: near the frequency axis' start, and its middle
SIGNAL_PLOT_MIDDLE="820 300"
TONES="50:35.3553 100:3.5355"     # the spectrum's tones: frequency (Hz) and line (RMS, um)
SIGNAL_ROW_3="313 161"            # the signals page's list: its third row (the oldest signal)
SIGNAL_ROW_1="313 125"

# The signal view's status bar, part by part ("part<TAB>text" a line): the bar among the showing
# ones whose parts hold the cursor's frequency (F:) or time (t:).
signal_bar() {
  /usr/bin/python3 "$here/readouts.py" "$qx_pid" "status bar" 2>>"$OUT/readouts.log" | awk -F'\t' '
    { bar[NR] = $1; part[NR] = $2; text[NR] = $3; if ($3 ~ /^(F|t):/) own = $1 }
    END { for (i = 1; i <= NR; i++) if (own != "" && bar[i] == own) print part[i] "\t" text[i] }'
}
readout() { signal_bar | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }

# The centre ("x y") of the first showing object of the role (or "any") whose name matches the
# regular expression, where the accessibility bus says it is; nothing when none shows. Menus that
# pop up are not among a program's objects (a screen reader hears of them by their events): their
# entries are chosen by keys.
accessible_at() {
  /usr/bin/python3 "$here/readouts.py" "$qx_pid" "$1" "$2" 2>>"$OUT/readouts.log" | head -n 1 | cut -f5
}
# Clicks that object once it shows.
click_accessible() {
  local end at=""
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    at=$(accessible_at "$1" "$2")
    [ -z "$at" ] || break
    [ "$(date +%s)" -lt "$end" ] || fail "a showing $1 named /$2/" "none"
    sleep 0.3
  done
  xdotool mousemove $at click 1
  sleep 0.3
}
# The data presentation options from the control's View menu (its fifth entry), on the page of
# the spectrum's display (its tab clicked when the dialog opens on another); the radio button of
# the display whose name matches chosen.
spectrum_display() {
  local end at shown
  shown=$(window_count)
  click_accessible any '^Вид *$'
  wait_window_count $((shown + 1))  # the menu
  sleep 0.3
  keys Down Down Down Down Down Return
  end=$(($(date +%s) + STEP_TIMEOUT))
  while [ -z "$(accessible_at "radio button" "$1")" ]; do
    at=$(accessible_at "page tab" '^Параметры просмотра')
    [ -z "$at" ] || xdotool mousemove $at click 1
    [ "$(date +%s)" -lt "$end" ] || fail "the data presentation options' radio button /$1/" "none"
    sleep 0.3
  done
  click_accessible "radio button" "$1"
}

# Waits until the status bar's part reads a text that matches the extended regular expression;
# prints the text.
wait_readout() {
  local part=$1 pattern=$2 end text=""
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    text=$(readout "$part")
    if printf '%s\n' "$text" | grep -qE "$pattern"; then
      printf '%s\n' "$text"
      return 0
    fi
    [ "$(date +%s)" -lt "$end" ] || fail "the status bar's part $part reading /$pattern/" "'$text'"
    sleep 0.3
  done
}

# The first number of a readout.
first_number() { printf '%s\n' "$1" | sed -nE 's/^[^0-9-]*(-?[0-9]+(\.[0-9]+)?).*/\1/p'; }
# Whether two numbers differ by the tolerance at most.
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; }
# A band's readout "RMS<low>-<high> Hz: <value> um" as "low high value".
band_of() { printf '%s\n' "$1" | sed -nE 's/^RMS *(-?[0-9.]+) *- *(-?[0-9.]+)[^:]*: *(-?[0-9.]+).*/\1 \2 \3/p'; }
# The RMS of the tones inside the band low .. high; "edge" when a tone lies within 0.5 Hz of an
# edge (the line may count or not).
band_rms() {
  awk -v lo="$1" -v hi="$2" -v tones="$TONES" 'BEGIN {
    n = split(tones, t, " ")
    for (i = 1; i <= n; i++) {
      split(t[i], ft, ":")
      if ((ft[1] - lo) ^ 2 < 0.25 || (ft[1] - hi) ^ 2 < 0.25) { print "edge"; exit }
      if (ft[1] >= lo && ft[1] <= hi) s += ft[2] * ft[2]
    }
    printf "%.4f\n", sqrt(s) }'
}
# The seeded wave: its value at time t (ms), and its RMS over the samples from a to b ms.
wave_at() {
  awk -v t="$1" 'BEGIN { a = 2 * atan2(0, -1) * 50 * t / 1000; printf "%.4f\n", 50 * cos(a) + 5 * cos(2 * a) }'
}
wave_rms() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    pi = atan2(0, -1)
    for (i = 0; i < 256; i++) {
      t = i * 1000 / 2560
      if (t < a - 1e-6 || t > b + 1e-6) continue
      x = 50 * cos(2 * pi * 5 * i / 256) + 5 * cos(2 * pi * 10 * i / 256); s += x * x; n++
    }
    printf "%.4f\n", n ? sqrt(s / n) : -1 }'
}

# The engineer moves the cursor by keys from the first line until the frequency reads the 50 Hz
# tone: its level reads the tone's line, the whole band's RMS both tones.
step "the spectrum's readouts, as a screen reader reads them: the cursor on the 50 Hz tone, the band's RMS"
xdotool mousemove $SIGNAL_PLOT_LEFT click 1
settle
keys Home
frequency=$(wait_readout 3 '^F:')
for ((try = 0; try < 20; try++)); do
  near "$(first_number "$frequency")" 50 0.005 && break
  keys Right
  frequency=$(readout 3)
done
shot spectrum-cursor-on-tone >/dev/null
near "$(first_number "$frequency")" 50 0.005 ||
  fail "the cursor's frequency reading 50.00 Hz after Home and Right" "'$frequency'"
level=$(readout 4)
near "$(first_number "$level")" 35.3553 0.05 || fail "the level at 50 Hz reading 35.4 um" "'$level'"
whole=$(readout 1)
read -r low high value <<<"$(band_of "$whole")"
{ near "$low" 0 0.005 && near "$high" 1000 0.005 && near "$value" 35.5317 0.05; } ||
  fail "the whole band's RMS reading 0.00-1000.00 Hz: 35.5 um" "'$whole'"
echo "  read: $frequency | $level | $whole"

# Each zoom (the keypad's plus) halves the visible band about the cursor: its RMS holds the tones
# inside it, down to the 50 Hz tone alone once the band ends below 100 Hz; the whole band's RMS
# stays. The keypad's star shows the whole range again.
step "a zoom about the cursor narrows the visible band, whose RMS holds only the tones inside it"
previous=1000
for ((zoom = 1; zoom <= 6; zoom++)); do
  keys KP_Add
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    visible=$(readout 2)
    read -r low high value <<<"$(band_of "$visible")"
    [ -n "$value" ] && awk -v w="$(awk -v l="$low" -v h="$high" 'BEGIN { print h - l }')" -v p="$previous" \
      'BEGIN { exit !(w < p - 0.01) }' && break
    [ "$(date +%s)" -lt "$end" ] || fail "a narrower visible band after zoom $zoom (than $previous Hz)" "'$visible'"
    sleep 0.3
  done
  previous=$(awk -v l="$low" -v h="$high" 'BEGIN { print h - l }')
  expected=$(band_rms "$low" "$high")
  echo "  zoom $zoom: $visible (expected $expected)"
  [ "$expected" = edge ] || near "$value" "$expected" 0.05 ||
    fail "the visible band's RMS after zoom $zoom reading the tones inside it ($expected um)" "'$visible'"
  awk -v h="$high" 'BEGIN { exit !(h < 99.5) }' && break
done
shot spectrum-zoomed >/dev/null
awk -v h="$high" 'BEGIN { exit !(h < 99.5) }' || fail "a visible band ending below 100 Hz within 6 zooms" "'$visible'"
near "$value" 35.3553 0.05 || fail "the band without the 100 Hz tone reading 35.4 um" "'$visible'"
[ "$(readout 1)" = "$whole" ] || fail "the whole band's RMS unchanged by the zoom" "'$(readout 1)'"
keys KP_Multiply
wait_readout 2 "^RMS *0\.00 *- *1000\.00" >/dev/null

# The peak command (Ctrl+A) refines the cursor's line: the frequency and level of the tone.
step "the peak command at the cursor reads the tone's frequency and level"
keys ctrl+a
peak_frequency=$(wait_readout 3 '^F:')
peak_level=$(readout 4)
echo "  peak: $peak_frequency | $peak_level"
near "$(first_number "$peak_frequency")" 50 0.5 || fail "the refined peak's frequency reading 50 Hz" "'$peak_frequency'"
near "$(first_number "$peak_level")" 35.3553 0.05 || fail "the refined peak's level reading 35.4 um" "'$peak_level'"

# The waveform: the RMS over the time range the view shows (at its default 12.89 to 87.11 ms of
# the 100 ms record: samples 33 to 223) and, after a zoom about the cursor, over the visible
# window's samples; the cursor reads the wave's time and value.
step "the waveform's readouts: the range's RMS, the visible window's after a zoom, the cursor's time and value"
click_accessible any '^Волна$'
wait_readout 2 '^t:' >/dev/null
settle
window_of() { printf '%s\n' "$1" | sed -nE 's/.*T: *(-?[0-9.]+) *- *(-?[0-9.]+).*/\1 \2/p'; }
last_number() { printf '%s\n' "$1" | sed -nE 's/.*[^0-9.](-?[0-9]+\.[0-9]+)[^0-9]*$/\1/p'; }
record=$(readout 0)
read -r low high <<<"$(window_of "$record")"
value=$(last_number "$record")
expected=$(wave_rms "${low:-0}" "${high:-0}")
echo "  range: $record (expected $expected)"
{ [ -n "$value" ] && awk -v l="$low" -v h="$high" 'BEGIN { exit !(l >= 0 && h <= 100 && h - l > 50) }' &&
  near "$value" "$expected" 0.01; } ||
  fail "the range's readout T:<from>-<to> ms and its RMS ($expected um)" "'$record'"
xdotool mousemove $SIGNAL_PLOT_MIDDLE click 1
settle
previous=$(awk -v l="$low" -v h="$high" 'BEGIN { print h - l }')
for ((zoom = 1; zoom <= 2; zoom++)); do
  keys KP_Add
  end=$(($(date +%s) + STEP_TIMEOUT))
  while :; do
    visible=$(readout 1)
    read -r low high <<<"$(window_of "$visible")"
    [ -n "$high" ] && awk -v w="$(awk -v l="$low" -v h="$high" 'BEGIN { print h - l }')" -v p="$previous" \
      'BEGIN { exit !(w < p - 0.01) }' && break
    [ "$(date +%s)" -lt "$end" ] || fail "a visible window narrower than $previous ms after zoom $zoom" "'$visible'"
    sleep 0.3
  done
  previous=$(awk -v l="$low" -v h="$high" 'BEGIN { print h - l }')
  value=$(last_number "$visible")
  expected=$(wave_rms "$low" "$high")
  echo "  zoom $zoom: $visible (expected $expected)"
  near "$value" "$expected" 0.05 || fail "the visible window's RMS after zoom $zoom ($expected um)" "'$visible'"
done
shot wave-zoomed >/dev/null
[ "$(readout 0)" = "$record" ] || fail "the record's readout unchanged by the zoom" "'$(readout 0)'"
time_text=$(readout 2)
value_text=$(readout 3)
expected=$(wave_at "$(first_number "$time_text")")
echo "  cursor: $time_text | $value_text (expected $expected)"
near "$(first_number "$value_text")" "$expected" 0.05 ||
  fail "the cursor's value at $(first_number "$time_text") ms reading the wave there ($expected um)" "'$value_text'"
keys KP_Multiply
click_accessible any '^Спектр$'
wait_readout 3 '^F:' >/dev/null
settle

# The profile of the waterfall of the channel's three spectra (the tone at 50 Hz of 40, 45 and
# 50 um, newest largest: lines of 28.2843, 31.8198 and 35.3553 um), chosen in the data
# presentation options as the engineer does, read at the cursor on the tone. Its level is the RMS
# of the lines within the options' band about the cursor's line (3 lines each side by default),
# where the tone's line stands alone: the line / sqrt(7), 10.6904, 12.0268 and 13.3631 um.
step "the waterfall of the channel's three spectra: its profile at the 50 Hz tone reads each one's level"
xdotool mousemove $SIGNAL_ROW_3 keydown shift click 1 keyup shift
sleep "$SELECT_PAUSE"
settle
spectrum_display '^Водопадное'
click_accessible "check box" '^Показывать профиль'
shot waterfall-options >/dev/null
keys Return
settle
xdotool mousemove $SIGNAL_PLOT_LEFT click 1
settle
keys Home
frequency=$(wait_readout 3 '^F:')
for ((try = 0; try < 20; try++)); do
  near "$(first_number "$frequency")" 50 0.005 && break
  keys Right
  frequency=$(readout 3)
done
settle
shot waterfall-profile >/dev/null
profile=$(/usr/bin/python3 "$here/readouts.py" "$qx_pid" chart 2>>"$OUT/readouts.log" | head -n 1)
echo "  profile: $profile"
[ "$(printf '%s\n' "$profile" | cut -f3)" = "$frequency" ] ||
  fail "the profile named by the cursor's frequency ($frequency)" "'$profile'"
levels=$(printf '%s\n' "$profile" | cut -f4 | tr ';' '\n' | sed -nE 's/.*: *(-?[0-9.]+) .*/\1/p' | sort -n |
  tr '\n' ' ')
read -r l1 l2 l3 rest <<<"$levels"
{ [ -z "${rest:-}" ] && near "${l1:-0}" 10.6904 0.05 && near "${l2:-0}" 12.0268 0.05 &&
  near "${l3:-0}" 13.3631 0.05; } ||
  fail "the profile's levels at 50 Hz reading 10.7, 12.0 and 13.4 um" "'$levels'"
# The flat spectrum of the newest signal again, for the steps after.
spectrum_display '^Двумерное'
keys Return
settle
xdotool mousemove $SIGNAL_ROW_1 click 1
sleep "$SELECT_PAUSE"
settle
/usr/bin/python3 "$here/readouts.py" --done  # the screen reader ends: QX's accessibility goes off
