#!/usr/bin/env bash
# tools/make-release over this build's real launcher: a build is published only as the version
# it states with --version. Refused with a non-zero status and nothing written: the build offered
# as another version, a program that states no launcher version, a file that cannot run. The
# build offered as its own version is published. A release that cannot be signed (minisign
# missing, a key with a password and no terminal, a key minisign rejects) ends with one line
# that says what to do and leaves a server root holding an earlier release byte for byte as it
# was.
# Usage: make_release_test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
launcher="$build/nimbra-launcher"
make_release="$repo/tools/make-release/make-release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The version this build was made as: a demo or test build's NIMBRA_LAUNCHER_VERSION, else the
# project's.
current=$(sed -n 's/^NIMBRA_LAUNCHER_VERSION:STRING=//p' "$build/CMakeCache.txt")
[ -n "$current" ] ||
  current=$(sed -n 's/^project(nimbra_launcher VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
[ -n "$current" ] || fail "no launcher version in $build/CMakeCache.txt or CMakeLists.txt"
next="${current%.*}.$((${current##*.} + 1))"
minisign -G -W -p "$work/test.pub" -s "$work/test.key" </dev/null >/dev/null

# release ROOT VERSION LAUNCHER: runs the tool; its status, standard output and error are kept.
release() {
  status=0
  python3 "$make_release" --secret-key "$work/test.key" --version "$2" \
    --base-url https://patch.test "$3" "$work/root-$1" >"$work/out" 2>"$work/err" || status=$?
}

# refused ROOT VERSION LAUNCHER TEXT: the tool ends with status 1 and TEXT, writing nothing.
refused() {
  release "$1" "$2" "$3"
  [ "$status" = 1 ] || fail "$1: status $status, stderr: $(cat "$work/err")"
  [ "$(cat "$work/err")" = "$4" ] || fail "$1: stderr $(cat "$work/err"), wanted $4"
  [ ! -e "$work/root-$1" ] || fail "$1: written: $(find "$work/root-$1")"
}

refused newer "$next" "$launcher" \
  "make-release: refused: $launcher states version $current, not the release's $next; build the release at $next"
refused older 0.1.0 "$launcher" \
  "make-release: refused: $launcher states version $current, not the release's 0.1.0; build the release at 0.1.0"

printf '#!/bin/sh\necho "quorin 1.0"\n' >"$work/other-program"
chmod 755 "$work/other-program"
refused other "$current" "$work/other-program" \
  "make-release: refused: $work/other-program --version states no launcher version (exit status 0: quorin 1.0)"
printf '#!/bin/sh\necho "NIMBRA Launcher %s"\nexit 3\n' "$current" >"$work/failing"
chmod 755 "$work/failing"
refused failing "$current" "$work/failing" \
  "make-release: refused: $work/failing --version states no launcher version (exit status 3: NIMBRA Launcher $current)"
cp "$launcher" "$work/not-executable"
chmod 644 "$work/not-executable"
refused not-executable "$current" "$work/not-executable" \
  "make-release: refused: cannot run $work/not-executable --version: Permission denied"

# The build as its own version: the package, its signature naming it, and the description.
release good "$current" "$launcher"
[ "$status" = 0 ] || fail "good: status $status, stderr: $(cat "$work/err")"
cmp -s "$launcher" "$work/root-good/launcher/nimbra-launcher-$current" || fail "good: the package differs"
size=$(stat -c %s "$launcher")
grep -qx "trusted comment: NIMBRA Launcher $current linux-x86_64 size=$size" \
  "$work/root-good/launcher/nimbra-launcher-$current.minisig" || fail "good: trusted comment"
minisign -V -q -p "$work/test.pub" -m "$work/root-good/launcher/nimbra-launcher-$current" ||
  fail "good: the signature does not verify"
[ "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$work/root-good/launcher/latest.json")" = "$current" ] || fail "good: latest.json's version"
[ ! -e "$work/root-good/.make-release.tmp" ] || fail "good: the staging folder is left"
# Again over that release, with the staging folder a killed run left: it is replaced, then gone.
mkdir "$work/root-good/.make-release.tmp"
printf 'half a package' >"$work/root-good/.make-release.tmp/nimbra-launcher-$current"
release good "$current" "$launcher"
[ "$status" = 0 ] || fail "good again: status $status, stderr: $(cat "$work/err")"
[ ! -e "$work/root-good/.make-release.tmp" ] || fail "good again: the staging folder is left"
cmp -s "$launcher" "$work/root-good/launcher/nimbra-launcher-$current" ||
  fail "good again: the package differs"

# ---- a release that cannot be signed, over a root that holds an earlier one ----------------------
# snapshot ROOT: every entry's path, type and mode, and each file's size, time and SHA-256.
snapshot() {
  (cd "$1" && find . -printf '%p %y %m\n' && find . -type f -printf '%p %s %T@\n' &&
    find . -type f -exec sha256sum {} +) | sort
}
printf 'an older package' >"$work/root-good/launcher/nimbra-launcher-0.1.0"
before=$(snapshot "$work/root-good")

# A key minisign cannot use: the header of a key without a password, the rest cut off.
python3 - "$work/test.key" "$work/damaged.key" <<'PY'
import base64, sys
lines = open(sys.argv[1]).read().splitlines()
lines[1] = base64.b64encode(base64.b64decode(lines[1])[:60]).decode()
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
PY
printf 'secret\nsecret\n' | minisign -G -p "$work/password.pub" -s "$work/password.key" >/dev/null 2>&1
mkdir -p "$work/no-minisign"  # a PATH on which no minisign is found
# The interpreter itself: python3 on PATH may be a shim that needs that PATH.
python=$(python3 -c 'import sys; print(sys.executable)')

# case|key|PATH|the one line on standard error
while IFS='|' read -r name key path text; do
  status=0
  PATH=$path "$python" "$make_release" --secret-key "$work/$key" --version "$current" \
    --base-url https://patch.test "$launcher" "$work/root-good" \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "$name: status $status, stderr: $(cat "$work/err")"
  [ "$(cat "$work/err")" = "$text" ] || fail "$name: stderr $(cat "$work/err"), wanted $text"
  [ "$(snapshot "$work/root-good")" = "$before" ] ||
    fail "$name: the server root changed: $(diff <(echo "$before") <(snapshot "$work/root-good"))"
  # The same into a root that does not exist yet: it is not made.
  PATH=$path "$python" "$make_release" --secret-key "$work/$key" --version "$current" \
    --base-url https://patch.test "$launcher" "$work/new/root" </dev/null >/dev/null 2>&1 &&
    fail "$name: published into a new root"
  [ ! -e "$work/new" ] || fail "$name: written: $(find "$work/new")"
done <<CASES
no-minisign|test.key|$work/no-minisign|make-release: refused: minisign is not installed (not found on PATH); install it (Debian: apt-get install minisign) and run make-release again
password|password.key|$PATH|make-release: refused: the secret key $work/password.key has a password and there is no terminal to ask for it; run make-release in a terminal, or sign with a key made without a password (minisign -G -W)
damaged|damaged.key|$PATH|make-release: failed: minisign could not sign the package (exit status 2: base64 conversion failed - was an actual secret key given?); check the secret key and its password, then run make-release again
CASES
echo "make-release: all cases passed"
