#!/usr/bin/env bash
# launch_game through the headless command runner, with real game clients in a real game folder:
# a stale copy still running from the folder is ended first, the new client gets its argument,
# folder and environment, the launcher ends with status 0 while the client runs on, and a folder
# without the client answers the one failure text.
# Usage: launch_game_command.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
cmd="$build/nimbra-cmd"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data"
unset APPDIR APPIMAGE ARGV0 OWD QUORIN_DATA_DIR
mkdir -p "$HOME"
game="$work/game"
export NIMBRA_GAME_DIR="$game"

failures=0
fail() {
  echo "FAIL: $*" >&2
  sed 's/^/  stderr: /' "$work/stderr" >&2 || true
  failures=$((failures + 1))
}

# launch: runs the runner's launch_game with output to files (a client inherits them, so a pipe
# would stay open as long as the client runs); sets $status and $out.
launch() {
  status=0
  timeout 60 "$cmd" launch_game '{}' </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  out=$(cat "$work/stdout")
}

# wait_for FILE: up to 10 s for FILE to appear.
wait_for() {
  for _ in $(seq 200); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# 1. No client in the folder.
mkdir -p "$game"
launch
[ "$status" = 1 ] && [ "$out" = 'error "Failed to start the game."' ] ||
  fail "missing client: status $status, output $out"
grep -qxF "[launcher] QuorinMain was not found in $game." "$work/stderr" ||
  fail "missing client: no log line naming the folder"

# 2. A stale copy of the (compiled) client runs from the folder; the launch ends it, then starts
# the client, which records what it was given and exits.
cp "$build/nimbra-fake-game" "$game/QuorinMain"
chmod 755 "$game/QuorinMain"
"$game/QuorinMain" sleep >"$work/stale.out" &
stale=$!
pids+=("$stale")
wait_for "$work/stale.out" && for _ in $(seq 100); do grep -q ready "$work/stale.out" && break; sleep 0.05; done
launch
[ "$status" = 0 ] && [ "$out" = 'ok null' ] || fail "stale copy: status $status, output $out"
grep -qxF "[launcher] ending QuorinMain (pid $stale) that still runs from the game folder" \
  "$work/stderr" || fail "stale copy: no log line for pid $stale"
stale_status=0
wait "$stale" 2>/dev/null || stale_status=$?
[ "$stale_status" = $((128 + 15)) ] || fail "stale copy: ended with status $stale_status, not by SIGTERM"
if wait_for "$game/launch-record"; then
  record=$(cat "$game/launch-record")
  # argv, then the working folder, as the client saw them.
  [ "$(sed -n '2,3p' <<<"$record")" = "$game/QuorinMain"$'\n'"start" ] || fail "client argv: $record"
  grep -qxF "$game" <<<"$record" || fail "client working folder: $record"
  grep -qxF "QUORIN_DATA_DIR=$game" <<<"$record" || fail "client QUORIN_DATA_DIR: $record"
  grep -qx 'session-leader' <<<"$record" && [ "$(sed -n '/^session-leader$/{n;p}' <<<"$record")" = yes ] ||
    fail "client not in a session of its own: $record"
else
  fail "the client never wrote its record"
fi

# 3. The launcher ends while the client runs on: this client (a script, mode 0644 until the
# launch makes it executable) waits for a signal file after the runner has exited.
rm -f "$game/QuorinMain" "$game/launch-record"
cat >"$game/QuorinMain" <<'SCRIPT'
#!/bin/sh
echo $$ > client.pid
while [ ! -e go ]; do sleep 0.05; done
echo "still here: $*" > client.done
SCRIPT
chmod 644 "$game/QuorinMain"
launch
[ "$status" = 0 ] && [ "$out" = 'ok null' ] || fail "detached client: status $status, output $out"
if wait_for "$game/client.pid"; then
  client=$(cat "$game/client.pid")
  pids+=("$client")
  kill -0 "$client" 2>/dev/null || fail "the client did not outlive the launcher"
  touch "$game/go"
  wait_for "$game/client.done" && [ "$(cat "$game/client.done")" = "still here: start" ] ||
    fail "the client did not finish after the launcher had ended"
else
  fail "the script client never started"
fi
[ "$(stat -c %a "$game/QuorinMain")" = 755 ] || fail "client mode $(stat -c %a "$game/QuorinMain")"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "launch_game: all cases passed"
