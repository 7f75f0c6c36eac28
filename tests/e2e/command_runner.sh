#!/usr/bin/env bash
# The headless command runner's own contract: answers, numbering of several commands, exit
# statuses, refused command lines, and the settings the runner hands its commands. Needs no
# display and no patch server (a silent listener of its own on 127.0.0.1).
# Usage: command_runner.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
cmd="$build/nimbra-cmd"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"

failures=0
# expect STATUS EXPECTED_STDOUT ARGS...: runs the runner with ARGS and compares status and output.
expect() {
  local want_status=$1 want_out=$2 status=0 out
  shift 2
  out=$(timeout 20 "$cmd" "$@" 2>"$work/stderr") || status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL: nimbra-cmd $*" >&2
    echo "  want status $want_status, output:" >&2; printf '%s\n' "$want_out" | sed 's/^/    /' >&2
    echo "  got status $status, output:" >&2; printf '%s\n' "$out" | sed 's/^/    /' >&2
    sed 's/^/  stderr: /' "$work/stderr" >&2
    failures=$((failures + 1))
  fi
}

expect 1 'error "Command nope not found"' nope '{}'
expect 0 'ok null' cancel_update '{}'
# The error text is JSON-quoted.
expect 1 'error "Command no\"pe\\ not found"' 'no"pe\' '{}'
# Only the value "@channel" makes a channel; anything else is refused the way the window refuses
# a value that is no channel reference.
expect 1 'error "invalid args `onProgress` for command `start_update`: invalid value: string \"x\", expected a channel reference"' \
  start_update '{"repair":false,"onProgress":"x"}'
expect 1 'error "invalid args `onProgress` for command `start_update`: invalid type: integer `5`, expected a string"' \
  start_update '{"repair":false,"onProgress":5}'
# A key given twice counts with its last value, as in the window (the same argument reader), also
# when the runner rewrites the arguments to bind a channel.
expect 1 'error "invalid args `repair` for command `start_update`: invalid type: string \"x\", expected a boolean"' \
  start_update '{"onProgress":"@channel","repair":false,"repair":"x"}'
expect 1 'error "invalid args `onProgress` for command `start_update`: invalid type: integer `5`, expected a string"' \
  start_update '{"repair":false,"onProgress":"@channel","onProgress":5}'
out=$(timeout 20 "$cmd" set_game_folder "{\"picked\":\"$work/first\",\"picked\":\"$work/last\"}")
case "$out" in
  "ok {\"dir\":\"$work/last\","*) ;;
  *) echo "FAIL: set_game_folder with picked twice: $out" >&2; failures=$((failures + 1)) ;;
esac
grep -q '"gameDir": "'"$work/last"'"' "$XDG_DATA_HOME/com.nimbra.launcher/settings.json" ||
  { echo "FAIL: the settings file does not hold the last folder" >&2; failures=$((failures + 1)); }
# Several commands: numbered lines, one failure makes the status 1.
expect 1 $'1 ok null\n2 error "Command nope not found"\n3 ok null' \
  cancel_update '{}' nope '{}' cancel_update '{}'
# A command waiting for a progress message that never comes is not issued; the runner ends once
# the commands before it have answered.
expect 0 '1 ok null' cancel_update '{}' --on-progress 'never' cancel_update '{}'
# Command lines that are refused before anything runs.
for bad in "" "cancel_update" "--base-url" "--on-progress x cancel_update {}" \
  "cancel_update {} --on-progress x" "cancel_update {} --base-url http://x" "--bogus cancel_update {}" \
  "cancel_update {} --on-progress [ cancel_update {}"; do
  # shellcheck disable=SC2086 # the table's rows are word lists
  expect 2 '' $bad
done

# --help lists every command of doc/commands.md's table, and only those, and ends with status 0.
help_status=0
help_out=$(timeout 20 "$cmd" --help) || help_status=$?
documented=$(sed -n -E 's/^\| `([a-z_]+)` \| (immediate|deferred) \|.*/\1/p' \
  "$(dirname "$0")/../../doc/commands.md" | sort)
listed=$(printf '%s\n' "$help_out" | sed -n -E 's/^  ([a-z_]+)$/\1/p' | sort)
if [ "$help_status" != 0 ] || [ -z "$documented" ] || [ "$listed" != "$documented" ]; then
  echo "FAIL: nimbra-cmd --help (status $help_status) lists:" >&2
  printf '%s\n' "$listed" | sed 's/^/    /' >&2
  echo "  doc/commands.md's table:" >&2
  printf '%s\n' "$documented" | sed 's/^/    /' >&2
  failures=$((failures + 1))
fi

# --base-url and --read-timeout-ms reach the commands: against a server on 127.0.0.1 that reads
# each request and then stays silent, patch_notes (one attempt) fails once the shortened wait for
# the answer has passed, not after the launcher's 30 s. The server's first line is its port, read
# as soon as it is listening.
exec {silent_out}< <(python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept()
    c.recv(65536)
    held.append(c)
')
silent=$!
trap 'kill "$silent" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 silent_port <&"$silent_out" || { echo "FAIL: the silent server did not start" >&2; exit 1; }
silent_url="http://127.0.0.1:$silent_port"
expect 1 "error \"Couldn't download a file: $silent_url/dev/notes/index.json: Network Error: timed out reading response\"" \
  --base-url "$silent_url" --read-timeout-ms 300 patch_notes '{}'

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "command runner: all cases passed"
