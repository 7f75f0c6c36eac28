#!/usr/bin/env bash
# The real launcher with its embedded page, under its own X server, session bus and a window
# manager (twm; minimising needs one): the page paints its background picture, its title-bar
# buttons minimise and close the window, and a double press on the title bar leaves the window
# as it is (it may not be maximised).
# Usage: page_window.sh BUILD_DIR
# With NIMBRA_SCREENSHOT=FILE.png set, a picture of the window is saved there.
set -euo pipefail

source "$(dirname "$0")/lib/window_session.sh"
start_twm

"$launcher" >"$work/launcher.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

wait_for_window "$launcher_pid" 200
[ -n "$wid" ] || fail "no launcher window: $(cat "$work/launcher.log")"
kill -0 "$twm_pid" 2>/dev/null || fail "the window manager ended: $(cat "$work/twm.log")"

# The colour of one pixel of the window, as "R G B" (0-255).
pixel() {
  import -window "$wid" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -1
}
# The glowing centre of the picture's portal (right of the middle) is bright violet; the left
# part, where the page's texts stand, stays dark.
painted=""
for _ in $(seq 300); do  # a busy machine may take many seconds to show the page
  read -r r g b <<<"$(pixel 830 310)"
  if [ "${r:-0}" -gt 150 ] && [ "${b:-0}" -gt 200 ] && [ "${g:-255}" -lt "${b:-0}" ]; then
    painted=yes
    break
  fi
  sleep 0.1
done
[ -n "$painted" ] || fail "the background picture was not painted (portal pixel: $(pixel 830 310))"
read -r r g b <<<"$(pixel 150 560)"
[ "$r" -lt 40 ] && [ "$g" -lt 40 ] && [ "$b" -lt 50 ] || fail "the left part is not dark: $r $g $b"
sleep 0.5  # the page's fonts and title bar are drawn
[ -z "${NIMBRA_SCREENSHOT:-}" ] || import -window "$wid" "$NIMBRA_SCREENSHOT"

geometry() { xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print x "," y " " w "x" h}'; }
map_state() { xwininfo -id "$wid" | awk '/Map State/ {print $3}'; }
wait_for_map_state() {
  for _ in $(seq 100); do
    [ "$(map_state)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# ---- a double press on the title bar's spacer: no maximising, no move --------------------------
before=$(geometry)
xdotool mousemove --window "$wid" 600 19 click --repeat 2 --delay 80 1
sleep 0.5
[ "$(geometry)" = "$before" ] || fail "a double press on the title bar changed $before to $(geometry)"
[ "$before" != "${before% 1100x640}" ] || fail "the window is not 1100 x 640: $before"

# ---- Minimize -----------------------------------------------------------------------------------
xdotool mousemove --window "$wid" 1034 19 click 1
wait_for_map_state IsUnMapped || fail "Minimize did not minimise the window ($(map_state))"
xprop -id "$wid" WM_STATE | grep -q 'window state: Iconic' ||
  fail "the minimised window is not iconic: $(xprop -id "$wid" WM_STATE)"
kill -0 "$launcher_pid" || fail "the launcher ended when minimised"

# ---- Close --------------------------------------------------------------------------------------
xdotool windowmap "$wid"
wait_for_map_state IsViewable || fail "the window did not come back"
sleep 0.3
xdotool mousemove --window "$wid" 1078 19 click 1
wait_for_end "$launcher_pid" 100
[ -n "$status" ] || fail "Close did not end the launcher"
[ "$status" -eq 0 ] || fail "the launcher ended with status $status after Close"
echo "ok"
