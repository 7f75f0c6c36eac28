#!/usr/bin/env bash
# What a start shows before the page: the real launcher under its own X server, its window read
# frame by frame from the moment it maps until the page's first frame (the title bar's diamond
# shows), by tests/helpers/first_frames.cpp. The window's first frame is all the stage's ground
# (config/launcher_config.h, kStageGround), and no frame before the page is brighter than the
# page's own first frame: the window and the web view paint the dark ground until the page
# paints, never the toolkit's light default. Each start's frames are kept as PNG pictures under
# BUILD_DIR/window-first-frames/START/, with frames.txt (one line per frame: index, milliseconds
# since the map, mean brightness, marked, its one colour).
# Usage: window_first_frames.sh BUILD_DIR
set -euo pipefail

# The shipped launcher asks the patch server's address at start; here no request leaves the
# machine: it runs in a private network namespace with only its loopback.
source "$(dirname "$0")/lib/patch_server.sh"
[ -n "${NIMBRA_PRIVATE_NET:-}" ] || enter_private_net "$0" "$(cd "$1" && pwd)"
source "$(dirname "$0")/lib/window_session.sh"

probe="$build/nimbra-first-frames"
[ -x "$probe" ] || fail "no $probe: build the tests first"
shots="$build/window-first-frames"
rm -rf "$shots"
mkdir -p "$shots"

# The title bar's diamond at its centre: its gradient's middle, light blue.
diamond=(21 18 150 207 251)
ground=$(sed -n 's/^inline constexpr std::string_view kStageGround = "\(#[0-9a-f]\{6\}\)";$/\1/p' \
  "$repo/config/launcher_config.h")
[ -n "$ground" ] || fail "no kStageGround in config/launcher_config.h"

# judge START: the frames of $shots/START against the page's first frame; turns them into PNG
# pictures to look at.
judge() {
  local dir="$shots/$1" verdict
  verdict=$(awk -v ground="$ground" '
    $1 == "frame" {
      n++; mean[n] = $4; colour[n] = $6; line[n] = $0
      if ($5 == 1) { page = n; exit }
    }
    END {
      if (!page) { print "no frame of the page"; exit }
      if (page > 1 && colour[1] != ground) print "the first frame is not all " ground ": " line[1]
      for (i = 1; i < page; i++)
        if (mean[i] > mean[page]) print "brighter than the page (" mean[page] "): " line[i]
    }' "$dir/frames.txt")
  for ppm in "$dir"/frame-*.ppm; do
    convert "$ppm" "${ppm%.ppm}.png" && rm "$ppm"
  done
  [ -z "$verdict" ] || fail "$1: $verdict
$(cat "$dir/frames.txt")"
}

# A first start (no page storage yet), and a start that finds the page storage of the first.
for start in first again; do
  mkdir -p "$shots/$start"
  status=0
  "$probe" "$shots/$start" 'NIMBRA Launcher' "${diamond[@]}" -- "$launcher" \
    >"$shots/$start/frames.txt" 2>"$work/$start.log" || status=$?
  [ "$status" -eq 0 ] || fail "$start: no record of the first frames (status $status):
$(cat "$shots/$start/frames.txt" "$work/$start.log")"
  judge "$start"
done
echo "ok: frames in $shots"
