#!/usr/bin/env bash
# The launcher's own update as the player meets it in the real window (WebKitGTK under xvfb-run),
# against a local server that publishes a newer, signed launcher. Three roads, each from a fresh
# copy of the same test launcher:
#   later    the offer dialog shows; "Later" goes on to the folder check, nothing is downloaded;
#   bad      the package does not match its signature; UPDATE shows the toast, the launcher's
#            file stays byte-identical and the page goes on to the folder check;
#   update   UPDATE shows the "launcher" phase with its progress, the file is replaced and the
#            program restarts into the new version: same process, one window, the new version's
#            user agent at the server, no further offer, and no zombie: the old image's web
#            processes are gone, not left as children of the new one; from its map until its
#            page paints, the restarted window shows the dark ground (lib/first_frames.sh).
# Each phase is asserted from the server's log, the launcher's log, the files and marks in the
# window's pixels, and saved as a screenshot under BUILD_DIR/launcher-update-window/.
#
# The test launcher is built here (BUILD_DIR/launcher-update-build) twice from one build folder:
# at the current version and at the next patch version, both with the server address
# of lib/patch_server.sh (built with NIMBRA_SELF_UPDATE_ALLOW_HTTP, so that the self-update
# accepts that plain http address, as the demo's builds do; shipped builds speak https alone) and
# a throwaway Minisign key made once per build folder (BUILD_DIR/launcher-update-keys) and
# compiled in through NIMBRA_UPDATER_PUBKEY, a build option that shipped builds leave empty.
# It runs in a private network namespace where that port is its own.
# Usage: launcher_update_window.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/lib/patch_server.sh"

if [ -z "${NIMBRA_PRIVATE_NET:-}" ]; then
  build=$(cd "$1" && pwd)
  road_build="$build/launcher-update-build"
  keys="$build/launcher-update-keys"
  shots="$build/launcher-update-window"
  log="$build/launcher-update-build.log"
  if [ ! -f "$keys/test.key" ]; then
    mkdir -p "$keys"
    minisign -G -W -p "$keys/test.pub" -s "$keys/test.key" </dev/null >/dev/null
  fi
  current=$(sed -n 's/^project(nimbra_launcher VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
  [ -n "$current" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
  next="${current%.*}.$((${current##*.} + 1))"
  bins="$road_build/bins"
  mkdir -p "$bins"
  # The next version first, then the current one (empty: the configured version), each copied
  # out; a later run recompiles only what the version reaches.
  for version in "$next" ""; do
    cmake -S "$repo" -B "$road_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNIMBRA_PATCH_BASE_URL="$test_launcher_url" -DNIMBRA_SELF_UPDATE_ALLOW_HTTP=ON \
      -DNIMBRA_BUILD_BENCH=OFF \
      -DNIMBRA_UPDATER_PUBKEY="$(base64 -w0 "$keys/test.pub")" \
      -DNIMBRA_LAUNCHER_VERSION="$version" >"$log" 2>&1 || { cat "$log"; exit 1; }
    cmake --build "$road_build" --target nimbra-launcher -j"${NIMBRA_ROAD_JOBS:-3}" >"$log" 2>&1 ||
      { cat "$log"; exit 1; }
    cp "$road_build/nimbra-launcher" "$bins/nimbra-launcher-${version:-$current}"
  done
  # The recorder of the restarted window's first frames, a test helper of this build.
  [ -x "$build/nimbra-first-frames" ] || { echo "no $build/nimbra-first-frames: build the tests first" >&2; exit 1; }
  cp "$build/nimbra-first-frames" "$bins/"
  rm -rf "$shots"
  mkdir -p "$shots"
  export NIMBRA_ROAD_SHOTS="$shots" NIMBRA_ROAD_KEY="$keys/test.key" NIMBRA_ROAD_CURRENT="$current" \
    NIMBRA_ROAD_NEXT="$next"
  enter_private_net "$0" "$bins"
fi

source "$(dirname "$0")/lib/window_session.sh"
source "$(dirname "$0")/lib/first_frames.sh"
shots=$NIMBRA_ROAD_SHOTS
current=$NIMBRA_ROAD_CURRENT
next=$NIMBRA_ROAD_NEXT
old_bin="$build/nimbra-launcher-$current"
new_bin="$build/nimbra-launcher-$next"
base=$test_launcher_url

# ---- the server -----------------------------------------------------------------------------------
# The game's side: an empty patch list and one patch note, so that the page has its usual start
# (the notes panel) and the folder check its client size.
srv="$work/srv"
mkdir -p "$work/client" "$srv/dev/notes"
python3 "$repo/tools/make-patch-tree/make-patch-tree.py" "$work/client" "$srv" 2.0.0 >/dev/null
cat >"$srv/dev/notes/index.json" <<'NOTES'
{"notes":[{"id":"2.0.0","created":"2026-12-10T09:30:00Z","title":"Quorin Online 2.0",
 "intro":"A new season begins.","sections":[{"name":"New","items":["The Frostbound Sanctum."]}]}]}
NOTES
# The package comes in about six seconds, so that the install's progress shows even when a
# loaded machine takes a second for a picture.
start_patch_server "$srv" /dev/notes/index.json '    location /launcher/ { limit_rate 4m; }'
fake_fc_list

# publish good|bad: the next launcher as the release on offer; "bad" alters the package after
# signing, so that its signature no longer matches.
publish() {
  rm -rf "$srv/launcher"
  python3 "$repo/tools/make-release/make-release" --secret-key "$NIMBRA_ROAD_KEY" \
    --version "$next" --base-url "$base" --notes "The window road's next launcher." \
    "$new_bin" "$srv" >/dev/null
  if [ "$1" = bad ]; then
    printf 'X' | dd of="$srv/launcher/nimbra-launcher-$next" bs=1 seek=4096 conv=notrunc 2>/dev/null
  fi
}

# ---- pictures -------------------------------------------------------------------------------------
# marks FILE: counts of pixels that tell the phases apart, as "name=count" words.
marks() {
  python3 - "$1" "$e2e_lib" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from marks import print_marks
panel = (44, 552, 800, 636)  # the phase panel, left of the play column
# The grey rim and label of a disabled PLAY button as the offer's scrim darkens them.
dimmed = lambda r, g, b: min(r, g, b) >= 12 and max(r, g, b) <= 90 and max(r, g, b) - min(r, g, b) <= 10
print_marks(sys.argv[1], {
    "portal": (780, 260, 880, 360, lambda r, g, b: r > 120 and b > 180 and g < b),
    "play_rim": (830, 560, 1060, 620, lambda r, g, b: r > 200 and g > 190 and b > 220),
    # Behind the offer, the disabled PLAY at the bar's right end, and at its left end (x 44-284),
    # where the play column would stand if nothing kept it right while the bar holds no panel.
    "play_dimmed": (830, 560, 1060, 620, dimmed),
    "play_dimmed_left": (44, 560, 284, 620, dimmed),
    "text": (*panel, lambda r, g, b: r > 150 and g > 150 and b > 150),
    "track": (*panel, lambda r, g, b: b > 180 and r > 90 and g < 110),
    # The offer dialog: its heading and first line.
    "dialog": (360, 230, 740, 300, lambda r, g, b: r > 200 and g > 200 and b > 200),
    "dialog_dark": (360, 230, 740, 300, lambda r, g, b: r < 60 and g < 60 and b < 60),
    # The toast: light text on its dark box, above the phase panel.
    "toast": (380, 490, 720, 535, lambda r, g, b: r > 180 and g > 180 and b > 180),
})
PY
}

road_log() { printf 'launcher: %s\nserver: %s\n' "$(cat "$run/launcher.log")" "$(cat "$access")"; }

# start_launcher ROAD: a fresh copy of the current launcher in its own folder, started; sets
# $run, $exe, $launcher_pid and $wid.
start_launcher() {
  run="$work/$1"
  exe="$run/nimbra-launcher"
  mkdir -p "$run"
  cp "$old_bin" "$exe"
  : >"$access"
  "$exe" >"$run/launcher.log" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  wait_for_window "$launcher_pid"
  [ -n "$wid" ] || fail "$1: no launcher window: $(cat "$run/launcher.log")"
}

stop_launcher() {
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
}

# settings_footer ROAD: opens Settings and keeps its footer line ("Client … · Launcher v…") as
# $work/ROAD-footer.png.
settings_footer() {
  click 990 18
  xdotool mousemove --window "$wid" 600 100
  sleep 1
  shoot "$1_settings" || fail "$1: no picture of Settings"
  convert "$shots/$1_settings.png" -crop "$footer_crop" +repage "$work/$1-footer.png"
}
footer_crop=220x20+320+386
last_marks=""

# ---- the roads ---------------------------------------------------------------------------------------
setup_test='[ "$portal" -gt 200 ] && [ "$play_rim" -gt 50 ] && [ "$text" -gt 30 ] && [ "$dialog" -eq 0 ] &&
  grep -q "GET /dev/manifest-linux.json" "$access"'
offer_test='[ "$dialog" -gt 200 ] && [ "$dialog_dark" -gt 15000 ] && grep -q "GET /launcher/latest.json" "$access" &&
  [ "$play_dimmed" -gt 1500 ] && [ "$play_dimmed_left" -lt 100 ]'

# Later: the folder check follows, nothing is downloaded.
publish good
start_launcher later
wait_for later_offer 60 "$offer_test"
! grep -q "GET /dev/manifest-linux.json" "$access" || fail "later: the folder check ran before an answer"
click 561 425
wait_for later_setup 30 "$setup_test"
! grep -q "GET /launcher/nimbra-launcher-" "$access" || fail "later: the package was fetched"
! grep -q "updating" "$run/launcher.log" || fail "later: an install started: $(cat "$run/launcher.log")"
cmp -s "$old_bin" "$exe" || fail "later: the launcher's file changed"
settings_footer later
stop_launcher

# one_launcher: exactly one launcher process (by its file) and one launcher window on the display.
one_launcher() {
  local procs=() p
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null || true)" in "$exe" | "$exe (deleted)") procs+=("${p#/proc/}") ;; esac
  done
  [ "${#procs[@]}" -eq 1 ] && [ "${procs[0]}" = "$launcher_pid" ] ||
    fail "$1: launcher processes: ${procs[*]:-none} (expected $launcher_pid)"
  local windows
  windows=$(xdotool search --all --onlyvisible --name '^NIMBRA Launcher$' 2>/dev/null | wc -l)
  [ "$windows" -eq 1 ] || fail "$1: $windows launcher windows"
}

# channels: the launcher process's open pipes and sockets, one "pipe:[inode]" a line, sorted.
channels() {
  local fd
  for fd in /proc/"$launcher_pid"/fd/*; do
    readlink "$fd" 2>/dev/null || true
  done | grep -E '^(pipe|socket):' | sort -u
}

# children: the launcher process's children as "pid state" lines (state Z: a zombie).
children() {
  local p stat rest state ppid
  for p in /proc/[0-9]*; do
    stat=$(cat "$p/stat" 2>/dev/null) || continue
    rest=${stat##*) }
    read -r state ppid _ <<<"$rest"
    [ "$ppid" = "$launcher_pid" ] && echo "${p#/proc/} $state"
  done
  return 0
}

# Bad signature: the toast tells, the file stays, the folder check follows.
publish bad
start_launcher bad
wait_for bad_offer 60 "$offer_test"
click 666 425
xdotool mousemove --window "$wid" 600 100
wait_for bad_toast 60 '[ "$toast" -gt 100 ] && [ "$dialog" -eq 0 ]'
wait_for bad_setup 30 "$setup_test"
grep -q "GET /launcher/nimbra-launcher-$next " "$access" || fail "bad: the package was not fetched"
grep -q "^\[launcher\] updating $current -> $next$" "$run/launcher.log" ||
  fail "bad: no install: $(cat "$run/launcher.log")"
cmp -s "$old_bin" "$exe" || fail "bad: the launcher's file changed"
[ -z "$(ls -A "$run" | grep -v -x -e nimbra-launcher -e launcher.log)" ] ||
  fail "bad: files left beside the launcher: $(ls -A "$run")"
one_launcher bad
stop_launcher

# UPDATE: the "launcher" phase with its progress, then the restart into the new version.
publish good
start_launcher update
wait_for update_offer 60 "$offer_test"
old_channels=$(channels)
[ -n "$old_channels" ] || fail "update: the running launcher holds no pipe or socket"
# The web view's processes of the old image, which the restart must end and reap.
old_web=$(children | cut -d' ' -f1)
[ -n "$old_web" ] || fail "update: the running launcher has no web processes"
# The restarted image's window, recorded from its map until its page paints: the restart shows
# the dark ground as a first start does. The recorder waits for the next window of the title to
# map; the running one stays mapped until the restart.
restart_frames="$shots/restart-frames"
mkdir -p "$restart_frames"
"$build/nimbra-first-frames" "$restart_frames" "${first_frames_args[@]}" \
  >"$restart_frames/frames.txt" 2>"$work/restart-frames.log" &
frames_pid=$!
pids+=("$frames_pid")
wait_on_files 30 'grep -qx watching "$restart_frames/frames.txt"' "$restart_frames" ||
  fail "update: the frame recorder did not start: $(cat "$work/restart-frames.log")"
click 666 425
xdotool mousemove --window "$wid" 600 100
# nginx logs a request when it ends, so the package's line is checked after the restart: asked
# for together with the track, it could only be seen in the moment between the download's end
# and the restart.
wait_for update_progress 30 '[ "$track" -gt 5 ] && [ "$dialog" -eq 0 ]'
# The restart: the same process (exec in place) asks the server again, now as the new version.
for _ in $(seq 300); do
  grep -q "GET /launcher/latest.json .*NIMBRA-Launcher/$next\"" "$access" && break
  kill -0 "$launcher_pid" 2>/dev/null || fail "update: the launcher ended: $(cat "$run/launcher.log")"
  sleep 0.1
done
grep -q "GET /launcher/latest.json .*NIMBRA-Launcher/$next\"" "$access" ||
  fail "update: no check by the new version: $(cat "$access") $(cat "$run/launcher.log")"
grep -q "GET /launcher/nimbra-launcher-$next " "$access" ||
  fail "update: the package was not fetched: $(cat "$access")"
[ "$(grep -c "GET /launcher/latest.json .*NIMBRA-Launcher/$current\"" "$access")" -eq 1 ] ||
  fail "update: the old version checked more than once: $(cat "$access")"
cmp -s "$new_bin" "$exe" || fail "update: the launcher's file is not the new version"
[ "$(readlink "/proc/$launcher_pid/exe")" = "$exe" ] ||
  fail "update: the process runs $(readlink "/proc/$launcher_pid/exe"), not the new file"
wait_for_window "$launcher_pid"
[ -n "$wid" ] || fail "update: no window after the restart: $(cat "$run/launcher.log")"
frames_status=0
wait "$frames_pid" || frames_status=$?
[ "$frames_status" -eq 0 ] || fail "update: no record of the restarted window's first frames:
$(cat "$restart_frames/frames.txt" "$work/restart-frames.log")"
judge_first_frames "$restart_frames" "update: the restarted window"
# The new version finds no newer launcher: no offer, straight to the folder check.
wait_for update_restarted 60 "$setup_test"
one_launcher update
# No zombie: the old image's web processes were reaped before the exec, not left to the new one.
now_children=$(children)
for pid in $old_web; do
  ! grep -q "^$pid " <<<"$now_children" ||
    fail "update: the old web process $pid is still a child after the restart: $now_children"
done
! grep -q ' Z$' <<<"$now_children" || fail "update: zombie children after the restart: $now_children"
# The new image holds none of the old image's pipes and sockets (their inodes are unique).
leaked=$(comm -12 <(echo "$old_channels") <(channels))
[ -z "$leaked" ] || fail "update: the restarted launcher still holds the old one's $(echo $leaked)"
# The footer of Settings names the running version: it differs from the old launcher's.
settings_footer update
changed=$(compare -metric AE "$work/later-footer.png" "$work/update-footer.png" null: 2>&1 || true)
[ "${changed%% *}" -gt 20 ] 2>/dev/null ||
  fail "update: the Settings footer did not change with the version (differing pixels: $changed)"
stop_launcher

echo "ok: screenshots in $shots"
