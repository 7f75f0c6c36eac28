#!/usr/bin/env bash
# scripts/page-packages on a small page whose packages are local folders (npm installs them
# without the network): a first install, no reinstall while the lock file is unchanged, a
# reinstall when it changes, no stamp after a failed install, and one install among several
# started at once.
# Usage: page_packages_test.sh SOURCE_DIR
set -euo pipefail
tool=$1/scripts/page-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
page=$work/page
stamp=$page/node_modules/.nimbra-lock-sha256

# A page depending on the local packages named in $@, with its lock file as npm writes it.
make_page() {
  local deps="" name
  for name in "$@"; do
    mkdir -p "$page/$name"
    printf '{"name":"%s","version":"1.0.0"}' "$name" >"$page/$name/package.json"
    deps="$deps${deps:+,}\"$name\":\"file:$name\""
  done
  printf '{"name":"page","version":"1.0.0","private":true,"dependencies":{%s}}' "$deps" \
    >"$page/package.json"
  rm -f "$page/package-lock.json"
  (cd "$page" && npm install --package-lock-only --offline --no-audit --no-fund --loglevel=error \
    >/dev/null)
}
lock_hash() { sha256sum "$page/package-lock.json" | cut -d' ' -f1; }
installs() { grep -c "^Installing the page's locked packages" "$1" || true; }

mkdir -p "$page"
make_page dep-a

# Missing packages: installed, and the stamp holds the lock file's hash.
"$tool" "$page" >"$work/out" 2>&1 || fail "first install: $(cat "$work/out")"
[ "$(installs "$work/out")" = 1 ] || fail "first install said: $(cat "$work/out")"
[ -L "$page/node_modules/dep-a" ] || fail "dep-a was not installed"
[ "$(cat "$stamp")" = "$(lock_hash)" ] || fail "stamp $(cat "$stamp") is not the lock's hash"

# Unchanged lock file (even touched): nothing reinstalled; npm ci would remove the marker.
touch "$page/node_modules/marker" "$page/package-lock.json"
"$tool" "$page" >"$work/out" 2>&1 || fail "unchanged: $(cat "$work/out")"
[ ! -s "$work/out" ] || fail "unchanged lock file, yet: $(cat "$work/out")"
[ -e "$page/node_modules/marker" ] || fail "unchanged lock file, yet the packages were reinstalled"
[ ! "$stamp" -ot "$page/package-lock.json" ] || fail "the stamp stayed older than the lock file"

# Changed lock file: reinstalled from the new one.
make_page dep-a dep-b
"$tool" "$page" >"$work/out" 2>&1 || fail "changed lock: $(cat "$work/out")"
[ "$(installs "$work/out")" = 1 ] || fail "changed lock said: $(cat "$work/out")"
[ ! -e "$page/node_modules/marker" ] || fail "changed lock file, yet nothing was reinstalled"
[ -L "$page/node_modules/dep-b" ] || fail "dep-b was not installed"
[ "$(cat "$stamp")" = "$(lock_hash)" ] || fail "stamp not updated after the reinstall"

# A failed install (package.json out of step with the lock file) fails the step and leaves no
# stamp, so the next run tries again instead of trusting half-installed packages.
cp "$page/package.json" "$work/package.json.good"
printf '{"name":"page","version":"1.0.0","private":true,"dependencies":{"dep-c":"file:dep-c"}}' \
  >"$page/package.json"
printf '%s\n' '{"lockfileVersion":3,"requires":true,"packages":{"":{"name":"page"}}}' \
  >"$page/package-lock.json"
if "$tool" "$page" >"$work/out" 2>&1; then fail "a failed npm ci was reported as done"; fi
[ ! -e "$stamp" ] || fail "a failed install left a stamp"
cp "$work/package.json.good" "$page/package.json"
make_page dep-a dep-b
"$tool" "$page" >"$work/out" 2>&1 || fail "after the failure: $(cat "$work/out")"
[ "$(cat "$stamp")" = "$(lock_hash)" ] || fail "no stamp after the repaired install"

# Several at once on missing packages (build folders building together): each succeeds, one
# installs, the others find the packages in place.
rm -rf "$page/node_modules"
pids=()
for i in 1 2 3 4; do
  "$tool" "$page" >"$work/out.$i" 2>&1 &
  pids+=($!)
done
for i in 1 2 3 4; do
  wait "${pids[$((i - 1))]}" || fail "concurrent run $i: $(cat "$work/out.$i")"
done
total=$(cat "$work"/out.? | grep -c "^Installing the page's locked packages" || true)
[ "$total" = 1 ] || fail "$total concurrent installs instead of one"
[ -L "$page/node_modules/dep-a" ] && [ -L "$page/node_modules/dep-b" ] ||
  fail "packages missing after concurrent runs"
[ "$(cat "$stamp")" = "$(lock_hash)" ] || fail "stamp wrong after concurrent runs"
echo "page-packages: all cases passed"
