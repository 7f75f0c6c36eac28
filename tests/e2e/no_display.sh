#!/usr/bin/env bash
# The real launcher started without a usable display: a fatal stop (status 101) whose one line on
# standard error says that running the application failed and why, and no window, bus name or
# toolkit warning. `--version` needs no display: it prints the build's version line and ends with
# status 0; any other argument changes nothing.
# Usage: no_display.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
launcher="$build/nimbra-launcher"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" NO_AT_BRIDGE=1
mkdir -p "$HOME"

# A TCP display on 127.0.0.1 whose port nothing listens on: the connection is refused.
refusing=""
for n in $(seq 90 199); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$((6000 + n))") 2>/dev/null; then
    refusing="127.0.0.1:$n"
    break
  fi
done
[ -n "$refusing" ] || { echo "FAIL: no free display port on 127.0.0.1" >&2; exit 1; }

failures=0
args=()  # the launcher's command line
# expect EXPECTED_STDERR ENV...: runs the launcher with ENV and wants status 101 and that one line.
expect() {
  local want=$1 status=0
  shift
  timeout 20 env -u WAYLAND_DISPLAY -u GDK_BACKEND "$@" "$launcher" "${args[@]}" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != 101 ] || [ "$(cat "$work/err")" != "$want" ] || [ -s "$work/out" ]; then
    echo "FAIL: ${args[*]} $* -> status $status, stderr:" >&2
    sed 's/^/    /' "$work/err" >&2
    echo "  wanted status 101 and: $want" >&2
    failures=$((failures + 1))
  fi
}

expect "running the application failed: cannot open display: DISPLAY is not set" -u DISPLAY
expect "running the application failed: cannot open display: DISPLAY is not set" DISPLAY=
expect "running the application failed: cannot open display $refusing" DISPLAY="$refusing"
expect "running the application failed: cannot open display (GDK_BACKEND=\"wayland\")" \
  DISPLAY="$refusing" GDK_BACKEND=wayland

# Arguments are no options: apart from a first "--version", the program starts as without them.
for line in --help -V version --Version --version=1 "--help --version" "x --version"; do
  read -ra args <<<"$line"
  expect "running the application failed: cannot open display: DISPLAY is not set" -u DISPLAY
done
args=()

# The version this build was made as: a demo or test build's NIMBRA_LAUNCHER_VERSION, else the
# project's.
repo=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^NIMBRA_LAUNCHER_VERSION:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] ||
  version=$(sed -n 's/^project(nimbra_launcher VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
printf 'NIMBRA Launcher %s\n' "$version" >"$work/want"
for line in --version "--version --help"; do
  read -ra version_args <<<"$line"
  status=0
  timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND "$launcher" "${version_args[@]}" \
    >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != 0 ] || ! cmp -s "$work/out" "$work/want" || [ -s "$work/err" ]; then
    echo "FAIL: $line -> status $status, stdout: $(cat "$work/out"), stderr: $(cat "$work/err")" >&2
    echo "  wanted status 0 and: $(cat "$work/want")" >&2
    failures=$((failures + 1))
  fi
done
# A standard output that takes nothing: the line is not written, and the status says so.
status=0
timeout 20 env -u DISPLAY "$launcher" --version >/dev/full 2>"$work/err" || status=$?
if [ "$status" != 1 ]; then
  echo "FAIL: --version into a full device -> status $status" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed" >&2; exit 1; }
echo "no display: all cases passed"
