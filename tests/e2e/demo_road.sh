#!/usr/bin/env bash
# scripts/demo --headless from an empty demo folder, with a small sample game, as a player's
# machine would run it: HOME an empty folder, no XDG variable set. The demo's own road must show
# the game it installs being found again: the first start's folder check finds no game, the
# install runs, and the second start's folder check finds the game, so that the update runs by
# itself and writes nothing; the game moved elsewhere and chosen there is taken as a folder that
# holds the game. Nothing is written into HOME: every folder the demo's launcher uses
# lies in NIMBRA_DEMO_DIR. The demo's last line names only files that exist.
# The demo's two builds of the command runner go to BUILD_DIR/demo-road-build and -next; each run
# compiles them whole, as the port and the demo's fresh key are compiled in. NIMBRA_ROAD_JOBS sets
# their jobs (3).
# Usage: demo_road.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- the demo's output:" >&2
  cat "$work/out" >&2
  exit 1
}

home=$work/home
demo=$work/demo
mkdir "$home"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
status=0
env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u NIMBRA_GAME_DIR \
  HOME="$home" NIMBRA_DEMO_DIR="$demo" NIMBRA_DEMO_PORT="$port" \
  NIMBRA_DEMO_BUILD="$build/demo-road-build" NIMBRA_DEMO_JOBS="${NIMBRA_ROAD_JOBS:-3}" \
  NIMBRA_DEMO_FILES=24 NIMBRA_DEMO_MEGABYTES=2 \
  "$repo/scripts/demo" --headless </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the demo ended with status $status"

# section FIRST_LINE_PREFIX NEXT_LINE_PREFIX: the output between the two "demo:" lines.
section() {
  awk -v from="$1" -v to="$2" \
    'index($0, to) == 1 { on = 0 } on { print } index($0, from) == 1 { on = 1 }' "$work/out"
}
first=$(section "demo: the launcher starts and checks its game folder" "demo: INSTALL")
second=$(section "demo: the second start" "demo: PLAY")
game="$demo/data/nimbra-launcher"
grep -qF "1 ok {\"dir\":\"$game\",\"hasGame\":false," <<<"$first" ||
  fail "the first start's folder check does not report an empty $game"
grep -qF "1 ok {\"dir\":\"$game\",\"hasGame\":true," <<<"$second" ||
  fail "the second start's folder check does not find the game in $game"
grep -q '"problem":null' <<<"$(grep '^1 ok' <<<"$second")" ||
  fail "the second start's folder check reports a problem"
grep -qx '2 ok .*' <<<"$second" || fail "the second start's update did not answer ok"
grep -qx '\[updater\] 1\.0\.0 up to date (0 files written)' <<<"$second" ||
  fail "the second start's update wrote files or did not end up to date"
[ -d "$game/Data" ] || fail "the installed game has no Data folder"
grep -q '^Quorin Online would start now' "$work/out" || fail "the game did not start"

# The installed game moved to another folder and chosen there with Change: the folder holds the
# game, so it is taken as it is, not given a sub-folder of its own to download the game into.
moved="$demo/moved-game"
mv "$game" "$moved"
chosen=$(env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u NIMBRA_GAME_DIR \
  HOME="$home" XDG_DATA_HOME="$demo/data" "$demo/bin/nimbra-cmd" set_game_folder \
  "{\"picked\":\"$moved\"}" 2>&1) || fail "set_game_folder: $chosen"
grep -qF "ok {\"dir\":\"$moved\",\"hasGame\":true," <<<"$chosen" ||
  fail "choosing the moved game's folder answers $chosen"

leftovers=$(cd "$home" && find . -mindepth 1)
[ -z "$leftovers" ] || fail "written into HOME: $leftovers"

# Every path the last line names exists.
last=$(tail -n 1 "$work/out")
[[ $last == "demo: "* ]] || fail "the last line is not the demo's: $last"
for word in $last; do
  path=${word%[;,.]}
  [[ $path == /* ]] || continue
  [ -e "$path" ] || fail "the last line names $path, which does not exist: $last"
done
echo "demo road: passed"
