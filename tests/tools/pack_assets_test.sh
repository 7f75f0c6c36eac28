#!/usr/bin/env bash
# tools/pack-assets on small built pages: the script hashes of the script files in path order,
# the hashes of an HTML page's inline scripts, and refusals of a folder it cannot pack.
# Usage: pack_assets_test.sh PACK_ASSETS_BINARY
set -euo pipefail
pack=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
hash_of() { printf '%s' "$1" | openssl dgst -sha256 -binary | base64; }

mkdir -p "$work/page/assets"
printf '%s' 'export const b = 2;' >"$work/page/assets/b.js"
printf '%s' 'export const a = 1;' >"$work/page/assets/a.js"
printf '%s' 'body{}' >"$work/page/assets/s.css"
cat >"$work/page/index.html" <<'HTML'
<!doctype html><html><head><script type="module" src="/assets/a.js"></script></head>
<body><div id="root"></div></body></html>
HTML
printf '%s' '<html><SCRIPT>alert(1)</SCRIPT><script src="/assets/b.js"></script><script type="x">two()</script></html>' \
  >"$work/page/other.html"

"$pack" "$work/page" "$work/table.cpp" || fail "pack-assets refused a good page"
out=$(cat "$work/table.cpp")
a="'sha256-$(hash_of 'export const a = 1;')'"
b="'sha256-$(hash_of 'export const b = 2;')'"
# Both script files, in path order, and nothing else in the list.
hashes=$(sed -n '/kScriptHashes\[\] = {/,/^};/p' "$work/table.cpp" | grep -o "'sha256-[^']*'" | tr '\n' ' ')
[ "$hashes" = "$a $b " ] || fail "script hashes: $hashes"
# The inline scripts of other.html, in document order; index.html has none.
inline=$(sed -n '/kInline[0-9]*\[\] = {/,/^};/p' "$work/table.cpp" | grep -o "'sha256-[^']*'" | tr '\n' ' ')
[ "$inline" = "'sha256-$(hash_of 'alert(1)')' 'sha256-$(hash_of 'two()')' " ] || fail "inline: $inline"
grep -qF '{"/index.html", {}}' <<<"$out" || fail "index.html without inline scripts"
grep -qF '{"/other.html", kInline' <<<"$out" || fail "other.html with its inline scripts"
for path in /assets/a.js /assets/b.js /assets/s.css /index.html /other.html; do
  grep -qF "{\"$path\", {kStream" <<<"$out" || fail "no entry for $path"
done

# Folders it cannot pack: none, one without index.html, one with a name unsafe in a literal.
if "$pack" "$work/missing" "$work/x.cpp" 2>/dev/null; then fail "packed a missing folder"; fi
mkdir -p "$work/noindex" && echo x >"$work/noindex/a.js"
if "$pack" "$work/noindex" "$work/x.cpp" 2>/dev/null; then fail "packed a page without index.html"; fi
cp -r "$work/page" "$work/unsafe" && echo x >"$work/unsafe/a\"b.js"
if "$pack" "$work/unsafe" "$work/x.cpp" 2>/dev/null; then fail "packed an unsafe file name"; fi
[ ! -e "$work/x.cpp" ] || fail "a refused folder left an output"
echo "pack-assets: 1 passed, 0 failed"
