#!/usr/bin/env bash
# The player's whole road in the real launcher window (WebKitGTK under xvfb-run) against a local
# patch server: an empty game folder shows the set-up panel, INSTALL starts the install run, the
# progress panel's numbers move while the files come, the run ends with PLAY enabled, and PLAY
# starts the game client and ends the launcher with status 0. Each phase is asserted from the
# server's log, the launcher's log, the game folder and marks in the window's pixels, and saved
# as a screenshot under BUILD_DIR/page-road/ for a person to look at.
#
# The launcher compiles its patch server's address in, so this script runs the test launcher
# of lib/patch_server.sh (BUILD_DIR/test-launcher-build) in a private network namespace whose
# nginx answers at that address. The window runs under its own X server (xvfb-run) and session
# bus; lib/launcher_session.sh sets all of that up.
# Usage: page_road.sh BUILD_DIR
set -euo pipefail

shots_name=page-road
source "$(dirname "$0")/lib/launcher_session.sh"

# ---- the patch server ---------------------------------------------------------------------------
# The client: a game executable that leaves a note when it starts, an archive of 4 MiB and a few
# small files.
client="$work/client"
mkdir -p "$client/Data" "$client/maps"
cat >"$client/QuorinMain" <<'GAME'
#!/bin/sh
echo "started $QUORIN_DATA_DIR" >"$(dirname "$0")/started"
GAME
chmod +x "$client/QuorinMain"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$client/Data/world.pak"
head -c 30000 /dev/urandom >"$client/maps/north.map"
echo "lang=en" >"$client/Data/settings.ini"
python3 "$repo/tools/make-patch-tree/make-patch-tree.py" "$client" "$srv" 2.0.0 >/dev/null
mkdir -p "$srv/dev/notes"
cat >"$srv/dev/notes/index.json" <<'NOTES'
{"notes":[{"id":"2.0.0","created":"2026-12-10T09:30:00Z","title":"Quorin Online 2.0",
 "intro":"A new season begins.","sections":[{"name":"New","items":["The Frostbound Sanctum."]},
 {"name":"Fixes","items":["The northern bridge no longer sinks."]}]}]}
NOTES
start_patch_server "$srv" /dev/notes/index.json '
    # The objects trickle, so that the run stays in its download for some seconds.
    location /objects/ { limit_rate 500k; }'
: >"$access"

# One Korean font, so the set-up panel does not depend on the machine's fonts.
fake_fc_list

# ---- pictures -------------------------------------------------------------------------------------
# marks FILE: counts of pixels that tell the phases apart, as "name=count" words.
marks() {
  python3 - "$1" "$e2e_lib" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from marks import PANEL, PHASE_MARKS, print_marks
print_marks(sys.argv[1], {
    **PHASE_MARKS,
    "track": (*PANEL, lambda r, g, b: b > 180 and r > 90 and g < 110),
    "notes": (44, 176, 474, 524, lambda r, g, b: r > 150 and g > 150 and b > 150),
})
PY
}

road_log() { printf 'launcher: %s\nserver: %s\n' "$(cat "$work/launcher.log")" "$(cat "$access")"; }

# The detail line of the progress panel (file, speed, amount, time), as a picture of its own.
detail_line() { convert "$shots/$1.png" -crop 756x16+44+604 +repage "$work/$1-detail.png"; }

# ---- the road -------------------------------------------------------------------------------------
game="$XDG_DATA_HOME/nimbra-launcher"  # the default game folder: not there yet
start_launcher

# Set-up: the client's size was asked (the patch list fetched), nothing downloaded, INSTALL lit.
wait_for setup 60 '[ "$portal" -gt 200 ] && [ "$play_rim" -gt 50 ] && [ "$text" -gt 30 ] && [ "$notes" -gt 100 ] &&
  grep -q "GET /dev/manifest-linux.json" "$access"'
! grep -q "GET /objects/" "$access" || fail "set-up: objects were fetched before INSTALL"
[ ! -e "$game/Data" ] || fail "set-up: the game folder already holds Data"

# INSTALL: the install run checks, then downloads; the detail line changes while it does.
click 944 590
xdotool mousemove --window "$wid" 600 300  # off the button, so no hover look in the pictures
wait_for progress 30 '[ "$track" -gt 5 ] && grep -q "GET /objects/" "$access"'
sleep 1.5
shoot progress_later
detail_line progress
detail_line progress_later
changed=$(compare -metric AE "$work/progress-detail.png" "$work/progress_later-detail.png" null: 2>&1 || true)
[ "${changed%% *}" -gt 50 ] 2>/dev/null ||
  fail "progress: the detail line did not change in 1.5 s (differing pixels: $changed)"
[ ! -e "$game/started" ] || fail "progress: the game started during the run"

# Ready: the run's success is logged, the version line is green and PLAY is lit.
wait_for ready 60 '[ "$ok" -gt 20 ] && [ "$track" -eq 0 ] && [ "$play_rim" -gt 50 ] &&
  grep -q "^\[updater\] " "$work/launcher.log"'
cmp -s "$client/Data/world.pak" "$game/Data/world.pak" || fail "ready: the archive is not the server's"
[ -x "$game/QuorinMain" ] || fail "ready: the game's executable is not executable"

# PLAY: the client starts and the launcher ends with status 0.
click 944 590
wait_for_end "$launcher_pid" 150
[ -n "$status" ] || fail "PLAY: the launcher did not end: $(cat "$work/launcher.log")"
[ "$status" -eq 0 ] || fail "PLAY: the launcher ended with status $status: $(cat "$work/launcher.log")"
for _ in $(seq 50); do
  [ -e "$game/started" ] && break
  sleep 0.1
done
[ -e "$game/started" ] || fail "PLAY: the game did not start: $(cat "$work/launcher.log")"
grep -qx "started $game" "$game/started" || fail "PLAY: the game's data folder: $(cat "$game/started")"
echo "ok: screenshots in $shots"
