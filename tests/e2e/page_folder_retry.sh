#!/usr/bin/env bash
# A first install on a drive with too little space, in the real launcher window, and the way out:
# the install fails, the game folder is left without a staging folder (so it does not count as
# holding the game at the next start), Settings offers Change, the folder picker (a real GTK
# folder chooser, typed into with xdotool) gives a roomy folder, and RETRY installs the game there.
# Each phase is asserted from the launcher's log, the settings file, the game folders and marks in
# the window's pixels, and saved as a screenshot under BUILD_DIR/page-folder-retry/.
#
# The too-small drive is a tmpfs of this script's own mount namespace (inside the private network
# namespace of launcher_session.sh, whose mapped root may mount one). It has room at the folder
# check, so the set-up panel offers INSTALL, and is shrunk to 1 MiB before INSTALL: the drive
# filled up meanwhile, which the run's own space check finds.
# Usage: page_folder_retry.sh BUILD_DIR
set -euo pipefail

if [ -n "${NIMBRA_PRIVATE_NET:-}" ] && [ -z "${NIMBRA_OWN_MOUNTS:-}" ]; then
  NIMBRA_OWN_MOUNTS=1 exec unshare -m bash "$0" "$@"
fi

shots_name=page-folder-retry
source "$(dirname "$0")/lib/launcher_session.sh"

# ---- the patch server ---------------------------------------------------------------------------
client="$work/client"
mkdir -p "$client/Data"
printf '#!/bin/sh\nexit 0\n' >"$client/QuorinMain"
chmod +x "$client/QuorinMain"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$client/Data/world.pak"
echo "lang=en" >"$client/Data/settings.ini"
python3 "$repo/tools/make-patch-tree/make-patch-tree.py" "$client" "$srv" 2.0.0 >/dev/null
start_patch_server "$srv" /dev/manifest-linux.json ''
: >"$access"
fake_fc_list

# ---- the two drives -------------------------------------------------------------------------------
small="$work/small"
mkdir -p "$small"
mount -t tmpfs -o size=600m,mode=0755 tmpfs "$small" || fail "cannot mount a tmpfs at $small"
trap 'umount -l "$small" 2>/dev/null || true; cleanup' EXIT
small_game="$small/NIMBRA"
roomy_game="$work/roomy/NIMBRA"
mkdir -p "$roomy_game"
settings="$XDG_DATA_HOME/com.nimbra.launcher/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{"gameDir": "%s"}\n' "$small_game" >"$settings"

# ---- pictures -------------------------------------------------------------------------------------
marks() {
  python3 - "$1" "$e2e_lib" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from marks import PANEL, PHASE_MARKS, print_marks
print_marks(sys.argv[1], {
    **PHASE_MARKS,
    # The error line's rose.
    "bad": (*PANEL, lambda r, g, b: r > 180 and 100 < g < 190 and 120 < b < 200 and r - g > 40),
    # A dialog's light heading and texts inside the centred box.
    "dialog": (320, 150, 780, 560, lambda r, g, b: r > 200 and g > 200 and b > 200),
})
PY
}

road_log() { printf 'launcher: %s\nserver: %s\n' "$(cat "$work/launcher.log")" "$(cat "$access")"; }

# ---- the road -------------------------------------------------------------------------------------
start_launcher
away() { xdotool mousemove --window "$wid" 600 300; }  # no hover look, no tooltip in pictures

# Set-up on the small drive while it still has room: INSTALL is lit.
wait_for setup 60 '[ "$portal" -gt 200 ] && [ "$play_rim" -gt 50 ] && [ "$text" -gt 30 ] &&
  grep -q "GET /dev/manifest-linux.json" "$access"'

# The drive fills up; INSTALL's run refuses it before any download.
mount -o remount,size=1m "$small"
click 944 590
away
wait_for error 60 '[ "$portal" -gt 200 ] && [ "$bad" -gt 30 ] && [ "$play_rim" -eq 0 ] &&
  grep -q "update failed: Not enough disk space" "$work/launcher.log"'
! grep -q "GET /objects/" "$access" || fail "error: objects were fetched on the small drive"
[ -d "$small_game" ] || fail "error: the run did not reach the small drive's game folder"
[ ! -e "$small_game/.patch-tmp" ] && [ ! -L "$small_game/.patch-tmp" ] ||
  fail "error: the failed run left its staging folder: $(ls -la "$small_game")"

# Settings in the error phase: Change, then the folder chooser.
click 990 19
away
wait_for settings 10 '[ "$dialog" -gt 200 ]'
click 681 309  # Change, in the folder row
away
pw=$(timeout 60 xdotool search --sync --onlyvisible --name '^Choose where to install NIMBRA$' \
  2>/dev/null | head -1 || true)
[ -n "$pw" ] || fail "Change: no folder chooser came: $(cat "$work/launcher.log")"
xdotool windowfocus --sync "$pw"
xdotool key --clearmodifiers ctrl+l
xdotool type --delay 20 "$roomy_game"
timeout 10 import -window root "$shots/chooser.png" || true  # for a person to look at
xdotool key Return
wait_on_files 30 'grep -q "\"gameDir\": \"$roomy_game\"" "$settings"' "$(dirname "$settings")" ||
  true
grep -q "\"gameDir\": \"$roomy_game\"" "$settings" ||
  fail "Change: the roomy folder was not saved: $(cat "$settings")"
# The picker gives way to Settings again, which stays open over the dimmed error block.
wait_for settings_changed 10 '[ "$dialog" -gt 200 ] && [ -z "$(xdotool search --onlyvisible --name "^Choose where to install NIMBRA$" 2>/dev/null)" ]'

# Settings closed, RETRY: the install runs on the roomy folder and ends ready.
click 766 259  # Settings' close control
away
wait_for settings_closed 10 '[ "$dialog" -lt 50 ] && [ "$bad" -gt 30 ]'
click 586 594  # RETRY
away
wait_for ready 60 '[ "$portal" -gt 200 ] && [ "$ok" -gt 20 ] && [ "$play_rim" -gt 50 ] &&
  grep -q "^\[updater\] 2.0.0 up to date" "$work/launcher.log"'
cmp -s "$client/Data/world.pak" "$roomy_game/Data/world.pak" || fail "ready: the archive is not the server's"
[ ! -e "$small_game/Data" ] || fail "ready: the small drive got the game"
echo "ok: screenshots in $shots"
