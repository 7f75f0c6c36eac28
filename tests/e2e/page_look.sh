#!/usr/bin/env bash
# The page's look in the real launcher window (WebKitGTK) in every phase it can reach against a
# local patch server: starting, set-up with a warning, set-up with a problem, updating, ready,
# Settings open, a toast, error. Each phase is reached by driving the launcher as a player would
# (its folder, its server, clicks with xdotool), asserted from the launcher's log and from marks
# in the window's pixels that only that phase paints, and saved as a screenshot under
# BUILD_DIR/page-look/ for a person to look at (no pixel comparison).
#
# The launcher compiles its patch server's address in, so this script runs the test launcher
# of lib/patch_server.sh (BUILD_DIR/test-launcher-build) in a private network namespace whose
# nginx answers at that address. The window runs under its own X server (xvfb-run) and session
# bus; lib/launcher_session.sh sets all of that up.
# Usage: page_look.sh BUILD_DIR
set -euo pipefail

shots_name=page-look
source "$(dirname "$0")/lib/launcher_session.sh"

# ---- the patch server ---------------------------------------------------------------------------
# One nginx for every case; a case picks its server contents by pointing "current" at them.
# A client of 4 MiB: a big archive (downloaded slowly), a few small files, no "QuorinMain" (so
# PLAY answers "Failed to start the game." in the toast instead of ending the launcher).
client="$work/client"
mkdir -p "$client/Data" "$client/maps"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$client/Data/world.pak"
head -c 20000 /dev/urandom >"$client/maps/north.map"
echo "lang=en" >"$client/Data/settings.ini"
python3 "$repo/tools/make-patch-tree/make-patch-tree.py" "$client" "$srv/full" 1.4.2 >/dev/null
mkdir -p "$srv/full/dev/notes" "$srv/missing/dev/notes"
cat >"$srv/full/dev/notes/index.json" <<'NOTES'
{"notes":[
 {"id":"n3","created":"2026-12-10T09:30:00Z","title":"Winter Festival","intro":"Snow falls on Aldmere: the festival runs until January 6.","sections":[
   {"name":"New","items":["The Frostbound Sanctum, a raid for eight players.","Festival quests in every capital city."]},
   {"name":"Changes","items":["Mount speed in towns raised by 10 %."]},
   {"name":"Fixes","items":["The map no longer flickers when zoomed out.","Guild chat keeps its history after a reconnect."]}]},
 {"id":"n2","created":"2026-11-28T15:00:00Z","title":"Patch 1.4.1","intro":"","sections":[
   {"name":"Known issues","items":["Some tooltips show in English on other languages."]}]}
]}
NOTES
cp "$srv/full/dev/notes/index.json" "$srv/missing/dev/notes/index.json"
mkdir -p "$srv/full/launcher"
printf '%158s{}' '' >"$srv/full/launcher/latest.json"
ln -sfn "$srv/full" "$srv/current"
start_patch_server "$srv/current" /dev/manifest-linux.json '
    # The big object trickles, so that the update run stays in its download for a while.
    location /objects/ { limit_rate 400k; }
    # The release description trickles for 8 s, so the page stays in "starting" while its
    # launcher-update check waits (a launcher without the check goes on at once).
    location /launcher/ { limit_rate 20; }'

# ---- fc-list as the folder check sees it ----------------------------------------------------------
# One Korean font, or none for a case started with NO_KOREAN_FONT=1 (then the set-up panel
# carries the warning of a missing font).
fake_fc_list

# ---- the window -----------------------------------------------------------------------------------
wid=""
launcher_pid=""
case_name=""

# start_case NAME [env assignments...]: a fresh home (settings, data) and a launcher in it.
start_case() {
  case_name=$1
  shift
  local home="$work/case-$case_name"
  mkdir -p "$home/home" "$home/data"
  env HOME="$home/home" XDG_DATA_HOME="$home/data" "$@" "$launcher" >"$home/launcher.log" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  wait_for_window "$launcher_pid"
  [ -n "$wid" ] || fail "$case_name: no launcher window: $(cat "$home/launcher.log")"
}

stop_case() {
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
}

case_log() { cat "$work/case-$case_name/launcher.log"; }

# marks FILE: how many pixels of each kind the screenshot holds in the regions that tell the
# phases apart (see the python below); printed as "name=count" words.
marks() {
  python3 - "$1" "$e2e_lib" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from marks import print_marks
bar_left = (44, 552, 800, 636)          # where the phase panels of the bar stand
# The grey rim and label of a disabled PLAY button (its fill and the bar are darker).
grey = lambda r, g, b: min(r, g, b) >= 30 and max(r, g, b) <= 150 and max(r, g, b) - min(r, g, b) <= 16
print_marks(sys.argv[1], {
  # The background picture: its violet portal right of the middle.
  "portal": (780, 260, 880, 360, lambda r, g, b: r > 120 and b > 180 and g < b),
  # Pale rim and violet-to-teal particle fill of an enabled PLAY button.
  "play_rim": (830, 560, 1060, 620, lambda r, g, b: r > 200 and g > 190 and b > 220),
  "play_fill": (860, 570, 1030, 610, lambda r, g, b: b > 120 and r < 150 and g < 200),
  # A disabled PLAY at the bar's right end, and at its left end (x 44-284), where the play
  # column would stand if nothing kept it right while the bar holds no phase panel.
  "play_dis": (830, 560, 1060, 620, grey),
  "play_dis_left": (44, 560, 284, 620, grey),
  # Texts of the bar by colour: the warning yellow, the error rose, the up-to-date green.
  "warn": (*bar_left, lambda r, g, b: r > 180 and g > 150 and b < 120),
  "bad": (*bar_left, lambda r, g, b: r > 180 and 100 < g < 190 and 120 < b < 200 and r - g > 40),
  "ok": (*bar_left, lambda r, g, b: g > 160 and b > 120 and r < 150),
  # Any light text at all in the bar left of the play column.
  "text": (*bar_left, lambda r, g, b: r > 150 and g > 150 and b > 150),
  # The violet part of the progress track fill.
  "track": (*bar_left, lambda r, g, b: b > 180 and r > 90 and g < 110),
  # A dialog: light heading text inside the centred box, and the scrim darkening the picture.
  "dialog": (320, 150, 780, 560, lambda r, g, b: r > 200 and g > 200 and b > 200),
  # The toast: its dark box and light text above the bar, centred.
  "toast": (400, 490, 700, 532, lambda r, g, b: r > 180 and g > 180 and b > 180),
})
PY
}

mark() { sed -n "s/.*\b$2=\([0-9]*\).*/\1/p" <<<"$1"; }

road_log() { echo "log: $(case_log)"; }

# ---- starting, then set-up with a warning ----------------------------------------------------------
# A fresh default folder (no game) on a system without a Korean font. "starting" lasts only until
# the launcher-update check and the folder check have answered: the first painted picture is
# kept, and it counts as "starting" when the bar holds no phase panel yet. PLAY stands at the
# bar's right end already, where every later phase has it.
start_case setup_warn NO_KOREAN_FONT=1
wait_for first_paint 30 '[ "$portal" -gt 200 ]'
starting_seen=""
if [ "$text" -lt 20 ] && [ "$play_rim" -eq 0 ]; then
  cp "$shots/first_paint.png" "$shots/starting.png"
  starting_seen=yes
  [ "$play_dis" -gt 700 ] && [ "$play_dis_left" -lt 100 ] ||
    fail "starting: PLAY is not at the bar's right end: $last_marks"
fi
wait_for setup_warning 20 '[ "$warn" -gt 30 ] && [ "$text" -gt 30 ] && [ "$play_rim" -gt 50 ]'
# nginx logs a request when it has answered it, which is before the folder check.
if [ -z "$starting_seen" ]; then
  if grep -q 'GET /launcher/latest.json' "$access"; then
    fail "starting: the launcher-update check took 8 s, yet the first picture was past starting"
  fi
  echo "note: this launcher has no launcher-update check; \"starting\" was too short to catch" >&2
fi
stop_case

# ---- set-up with a problem: a folder path too long for the game ---------------------------------
long="$work/case-setup_bad/data/$(printf 'a-very-long-folder-name-%02d/' $(seq 1 6))NIMBRA"
start_case setup_bad NIMBRA_GAME_DIR="$long"
wait_for setup_problem 20 '[ "$bad" -gt 30 ] && [ "$play_rim" -eq 0 ]'
stop_case

# ---- updating, ready, Settings, toast ---------------------------------------------------------------
# A folder that holds a game ("Data") starts its update run at once.
game="$work/case-ready/data/nimbra-launcher"
mkdir -p "$game/Data"
start_case ready
wait_for updating 20 '[ "$track" -gt 20 ] && [ "$text" -gt 30 ] && [ "$play_dis" -gt 700 ]'
wait_for ready 60 '[ "$ok" -gt 20 ] && [ "$play_rim" -gt 50 ] && [ "$play_fill" -gt 500 ]'
case_log | grep -q '^\[updater\] ' || fail "ready: no update run in the log: $(case_log)"

click 990 19  # the title bar's Settings button
# The pointer leaves the button, so that its tooltip (a window of its own) is not in the picture.
xdotool mousemove --window "$wid" 700 600
sleep 1
wait_for settings 10 '[ "$dialog" -gt 200 ]'
click 990 19  # and closed again
wait_for settings_closed 10 '[ "$dialog" -lt 50 ] && [ "$play_rim" -gt 50 ]'

click 944 590  # PLAY: the client is not there, so the toast tells so
wait_for toast 10 '[ "$toast" -gt 100 ]'
stop_case

# ---- error: the patch list is missing on the server ----------------------------------------------
ln -sfn "$srv/missing" "$srv/current"
game="$work/case-error/data/nimbra-launcher"
mkdir -p "$game/Data"
start_case error
wait_for error 20 '[ "$bad" -gt 30 ] && [ "$play_rim" -eq 0 ] && [ "$play_dis" -gt 700 ]'
stop_case

echo "ok: screenshots in $shots"
