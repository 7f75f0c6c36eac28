#!/usr/bin/env bash
# Renders the launcher's background picture (scene.html + scene.js, painted from a fixed seed)
# with headless Chromium and encodes it as lossy WebP into ui/src/assets/launcher-bg.webp.
#   tools/make-background/make-background.sh [OUT.webp]
# Needs Debian's chromium and webp packages (scripts/setup installs both).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../ui/src/assets/launcher-bg.webp}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --hide-scrollbars --force-device-scale-factor=1 \
  --window-size=2200,1238 --virtual-time-budget=20000 \
  --screenshot="$work/scene.png" "file://$here/scene.html" >/dev/null 2>&1

cwebp -quiet -q 82 -m 6 -sharp_yuv "$work/scene.png" -o "$out"
echo "$out: $(stat -c %s "$out") bytes"
