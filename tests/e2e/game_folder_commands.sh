#!/usr/bin/env bash
# game_folder, set_game_folder and open_game_folder through the headless command runner: every
# call is a fresh start of the launcher's core (set-up hook, settings file, dispatcher) against real
# folders under a private home, so "the next start" is simply the next run.
# Usage: game_folder_commands.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
cmd="$build/nimbra-cmd"
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data"
unset NIMBRA_GAME_DIR ProgramFiles ProgramW6432 SystemRoot OneDrive OneDriveConsumer \
  OneDriveCommercial
unset 'ProgramFiles(x86)' 2>/dev/null || true
mkdir -p "$HOME" "$work/bin"
# A font lister of a system with a Korean font, so that reports carry no font warning.
printf '#!/bin/sh\necho /usr/share/fonts/NotoSansCJK-Regular.ttc\n' >"$work/bin/fc-list"
chmod 755 "$work/bin/fc-list"
export PATH="$work/bin:$PATH"

settings="$XDG_DATA_HOME/com.nimbra.launcher/settings.json"
default_dir="$XDG_DATA_HOME/nimbra-launcher"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run ARGS...: the runner's output with free-space numbers as N, its status in $status.
run() {
  status=0
  timeout 60 "$cmd" "$@" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  out=$(sed -E 's/"freeBytes":[0-9]+/"freeBytes":N/g' "$work/stdout")
}

# expect NAME STATUS EXPECTED_OUTPUT ARGS...
expect() {
  local name=$1 want_status=$2 want_out=$3
  shift 3
  run "$@"
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    fail "$name"
    echo "  want status $want_status, output:" >&2
    printf '%s\n' "$want_out" | sed 's/^/    /' >&2
    echo "  got status $status, output:" >&2
    printf '%s\n' "$out" | sed 's/^/    /' >&2
    sed 's/^/  stderr: /' "$work/stderr" >&2
  fi
}

report() { # DIR HAS_GAME
  printf '{"dir":"%s","hasGame":%s,"freeBytes":N,"problem":null,"warning":null}' "$1" "$2"
}

# expect_settings NAME BYTES: the settings file holds exactly BYTES.
expect_settings() {
  if ! printf '%s' "$2" | cmp -s - "$settings"; then
    fail "$1: settings file"
    echo "  want: $(printf '%s' "$2" | od -c | head -5)" >&2
    echo "  got:  $(od -c "$settings" 2>&1 | head -5)" >&2
  fi
  [ ! -e "$settings.tmp" ] || fail "$1: settings.json.tmp left behind"
}

saved() { printf '{\n  "gameDir": "%s"\n}' "$1"; }

# A fresh start: the default game folder, nothing written.
expect "fresh start" 0 "ok $(report "$default_dir" false)" game_folder '{}'
[ ! -e "$settings" ] || fail "a fresh start wrote the settings file"

# Picked folders: missing, empty, one ordinary file, holding the game.
mkdir -p "$work/empty" "$work/photos" "$work/installed/Data"
echo x >"$work/photos/cat.jpg"
while IFS='|' read -r name picked chosen has_game; do
  expect "$name" 0 "ok $(report "$chosen" "$has_game")" \
    set_game_folder "{\"picked\":\"$picked\"}"
  expect_settings "$name" "$(saved "$chosen")"
  expect "$name, next start" 0 "ok $(report "$chosen" "$has_game")" game_folder '{}'
done <<EOF
missing folder|$work/missing|$work/missing|false
empty folder|$work/empty|$work/empty|false
one ordinary file|$work/photos|$work/photos/NIMBRA|false
holds the game|$work/installed|$work/installed|true
EOF

# The default folder written with a trailing "/", even full of other files: taken as picked, and
# the saved choice is cleared, so the next start comes up with the default itself.
mkdir -p "$default_dir" && echo x >"$default_dir/other"
expect "default with /" 0 "ok $(report "$default_dir/" false)" \
  set_game_folder "{\"picked\":\"$default_dir/\"}"
expect_settings "default with /" "{}"
expect "default, next start" 0 "ok $(report "$default_dir" false)" game_folder '{}'

# Refusals answer the error and leave the settings file byte for byte as it was.
expect "set for refusals" 0 "ok $(report "$work/empty" false)" \
  set_game_folder "{\"picked\":\"$work/empty\"}"
before=$(saved "$work/empty")
echo x >"$work/plain"
mkdir -p "$work/repo/.git" "$work/repo/src"
long="$work/$(printf 'n%.0s' $(seq 1 10000))"
long_count=$((${#long}))
while IFS='|' read -r name args error; do
  expect "$name" 1 "error \"$error\"" set_game_folder "$args"
  expect_settings "$name" "$before"
done <<EOF
a plain file|{"picked":"$work/plain"}|$work/plain: The game folder is a file.
relative|{"picked":"games/q"}|games/q: The game folder must be a full path.
git checkout|{"picked":"$work/repo/src"}|$work/repo/src: This folder is in a git checkout (a development folder). Choose another folder.
10,000 characters|{"picked":"$long"}|$long: The folder path is too long for the game ($long_count characters, at most 113). Choose another folder.
no picked|{}|command set_game_folder missing required key picked
EOF
export NIMBRA_GAME_DIR="$work/over"
expect "override" 1 \
  '1 ok '"$(report "$work/over" false)"$'\n''2 error "NIMBRA_GAME_DIR is set: it chooses the game folder."' \
  game_folder '{}' set_game_folder "{\"picked\":\"$work/empty\"}"
unset NIMBRA_GAME_DIR
expect_settings "override" "$before"

# Quotation marks and backslashes are written escaped and read back unchanged.
mkdir -p "$work/odd \"q\" \\ b"
expect "quote and backslash" 0 "ok $(report "$work/odd \\\"q\\\" \\\\ b" false)" \
  set_game_folder "{\"picked\":\"$work/odd \\\"q\\\" \\\\ b\"}"
expect_settings "quote and backslash" "$(saved "$work/odd \\\"q\\\" \\\\ b")"
expect "quote and backslash, next start" 0 "ok $(report "$work/odd \\\"q\\\" \\\\ b" false)" \
  game_folder '{}'

# open_game_folder hands the folder's text to the desktop opener and answers null.
expect "open" 0 "open $work/odd \"q\" \\ b"$'\n'"ok null" open_game_folder '{}'

# A settings file of any content never stops the launcher: unreadable means the default.
big=$(head -c 100000 /dev/zero | tr '\0' '[')
while IFS= read -r content; do
  printf '%b' "$content" >"$settings"
  expect "settings $(printf '%q' "$content" | head -c 40)" 0 "ok $(report "$default_dir" false)" \
    game_folder '{}'
done <<EOF

{
\\xff\\xfe{}
["$work/a","$work/b"]
{"gameDir":"$work/a","gameDir":"$work/b"}
{"gameDir":5}
{} x
$big
EOF
# Not a file at all: a named pipe without a writer must not hold up the start.
rm -f "$settings" && mkfifo "$settings"
expect "settings as a named pipe" 0 "ok $(report "$default_dir" false)" game_folder '{}'
rm -f "$settings"
printf '["%s"]' "$work/empty" >"$settings"
expect "settings as an array" 0 "ok $(report "$work/empty" false)" game_folder '{}'

# A folder that is not valid UTF-8 (only the override can give one) is reported and opened by its
# display text, each bad byte one U+FFFD.
export NIMBRA_GAME_DIR=$'/nonexistent/q\xff\xfe'
expect "invalid UTF-8" 0 $'1 ok '"$(report $'/nonexistent/q\uFFFD\uFFFD' false)"$'\nopen /nonexistent/q\uFFFD\uFFFD\n2 ok null' \
  game_folder '{}' open_game_folder '{}'
unset NIMBRA_GAME_DIR

# The font warning follows the real lister's output and exit status, found through PATH.
no_font="No Korean font for the game was found, so some game text would be missing. Install Noto Sans CJK (Debian/Ubuntu: fonts-noto-cjk, Fedora: google-noto-sans-cjk-fonts, Arch: noto-fonts-cjk) or Nanum Gothic."
while IFS='|' read -r name script warning; do
  printf '#!/bin/sh\n%s\n' "$script" >"$work/bin/fc-list"
  expect "fc-list $name" 0 \
    "ok {\"dir\":\"$work/empty\",\"hasGame\":false,\"freeBytes\":N,\"problem\":null,\"warning\":$warning}" \
    game_folder '{}'
done <<EOF2
prints a Korean font|echo /usr/share/fonts/truetype/nanum/NanumGothic.ttf: NanumGothic|null
prints nothing|exit 0|"$no_font"
exits 1|exit 1|null
EOF2
printf '#!/bin/sh\necho /usr/share/fonts/NotoSansCJK-Regular.ttc\n' >"$work/bin/fc-list"

# While an update run holds the run lock, set_game_folder is refused at once; the run here has
# no patch server and is cancelled once the refusal is in.
printf '{}' >"$settings"
run --base-url http://127.0.0.1:9 start_update '{"repair":false,"onProgress":"@channel"}' \
  --on-progress '"checking"' set_game_folder "{\"picked\":\"$work/empty\"}" cancel_update '{}'
grep -qxF '2 error "Wait until the download has stopped, then choose the folder."' <<<"$out" ||
  fail "run lock: $out"
grep -qxF '1 error "Cancelled."' <<<"$out" || fail "run lock, cancelled run: $out"
expect_settings "run lock" "{}"

[ "$failures" -eq 0 ] || {
  echo "$failures case(s) failed" >&2
  exit 1
}
echo "game folder commands: all cases passed"
