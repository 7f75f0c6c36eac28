#!/usr/bin/env bash
# What a start shows before the page: the real launcher under its own X server, its window read
# frame by frame from the moment it maps until the page's first frame (the title bar's diamond
# shows) by tests/helpers/first_frames.cpp, and judged by lib/first_frames.sh: the window's first
# frame is all the stage's ground (kStageGround, config/launcher_config.h), and no frame before
# the page is brighter than the page's own first frame. The window and the web view paint the
# dark ground until the page paints, never the toolkit's light default. Each start's frames are
# kept as PNG pictures under BUILD_DIR/window-first-frames/START/, with frames.txt (one line per
# frame: index, milliseconds since the map, mean brightness, marked, its one colour).
# Usage: window_first_frames.sh BUILD_DIR
set -euo pipefail

# The shipped launcher asks the patch server's address at start; here no request leaves the
# machine: it runs in a private network namespace with only its loopback.
source "$(dirname "$0")/lib/patch_server.sh"
[ -n "${NIMBRA_PRIVATE_NET:-}" ] || enter_private_net "$0" "$(cd "$1" && pwd)"
source "$(dirname "$0")/lib/window_session.sh"

source "$(dirname "$0")/lib/first_frames.sh"

probe="$build/nimbra-first-frames"
[ -x "$probe" ] || fail "no $probe: build the tests first"
shots="$build/window-first-frames"
rm -rf "$shots"
mkdir -p "$shots"

# A first start (no page storage yet), and a start that finds the page storage of the first.
for start in first again; do
  mkdir -p "$shots/$start"
  status=0
  "$probe" "$shots/$start" "${first_frames_args[@]}" -- "$launcher" \
    >"$shots/$start/frames.txt" 2>"$work/$start.log" || status=$?
  [ "$status" -eq 0 ] || fail "$start: no record of the first frames (status $status):
$(cat "$shots/$start/frames.txt" "$work/$start.log")"
  judge_first_frames "$shots/$start" "$start"
done
echo "ok: frames in $shots"
