#!/usr/bin/env bash
# The real launcher window in the environment scripts/demo gives its launcher
# (scripts/demo-env.sh), on a machine where no XDG variable is set: the launcher, its web view and
# the toolkit keep everything in the demo's folder and write nothing into HOME. The web view's
# cache is waited for where it appears, in the demo's folder or in HOME, and the page until it has
# drawn. The window's picture is saved as BUILD_DIR/demo-window/window.png for a person to look at.
# Usage: demo_window.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/lib/window_session.sh"
repo=$(cd "$e2e_lib/../../.." && pwd)
shots="$build/demo-window"
rm -rf "$shots"
mkdir -p "$shots"
# marks FILE: "dark=<count>", the dark pixels of the page (the web view is light until it draws).
marks() {
  python3 - "$1" "$e2e_lib" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from marks import print_marks
print_marks(sys.argv[1], {"dark": (0, 0, 1100, 640, lambda r, g, b: r + g + b < 150)})
PY
}
road_log() { cat "$work/launcher.log"; }

unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME
demo="$work/demo"
source "$repo/scripts/demo-env.sh"
demo_launcher_env "$demo"

setsid "$launcher" >"$work/launcher.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for_window "$pid" 1200  # a loaded machine may take many seconds to start a web view
[ -n "$wid" ] || fail "no launcher window: $(cat "$work/launcher.log")"

# The web view makes its cache folder when it starts its network work. 120 s bounds the wait only
# for a web view that never writes one; it appears within seconds.
cache=""
found_cache() {
  for place in "$demo/cache/com.nimbra.launcher" "$HOME/.cache/com.nimbra.launcher"; do
    [ -e "$place" ] && cache=$place
  done
  [ -n "$cache" ]
}
mkdir -p "$demo"
wait_on_files 120 found_cache "$demo" "$HOME" || true
[ -n "$cache" ] || fail "the web view wrote no cache: $(cat "$work/launcher.log")"
# The page has drawn (most of it is dark) and has run its start: by then it has asked for the game
# folder and kept its storage.
wait_for window 120 '[ "$dark" -gt 300000 ]'

kill "$pid"
wait "$pid" 2>/dev/null || true
[ "$cache" = "$demo/cache/com.nimbra.launcher" ] || fail "the web view's cache is in $cache"
[ -d "$demo/data/com.nimbra.launcher" ] || fail "no data folder in $demo/data"
leftovers=$(cd "$HOME" && find . -mindepth 1)
[ -z "$leftovers" ] || fail "written into HOME: $leftovers"
echo "demo window: passed"
