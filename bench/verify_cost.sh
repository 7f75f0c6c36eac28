#!/usr/bin/env bash
# What checking kept objects and flushing every written file cost, against a baseline build of the
# update driver without those checks and flushes, in the same run (each repetition runs both in
# turn):
#   - resume_big: a game whose staging folder already holds every object of the 2 GiB "big" tree
#     (as after a run killed at the end of its download): ours hashes each kept object before
#     installing it; the baseline trusts its length;
#   - shared_copies: a full update of "shared", 200 objects of 256 KiB each listed under 8 paths
#     (1,400 copies made by the install): ours flushes every copy to storage before its rename;
#   - piece_save: the hash cache's save for the 100,000-file "many" tree (a 13 MB document), which
#     ours flushes before its rename.
#
#   BASELINE=<baseline build>/nimbra-bench-update bench/verify_cost.sh [build-dir]   REPEAT=5
set -euo pipefail
default_port=18183
source "$(dirname "$0")/lib/runs.sh"
ours="$build/nimbra-bench-update"
base_driver="${BASELINE:?set BASELINE to the update driver of the baseline build}"
srv="$data/verify-server"
work="$data/verify-work"

[[ -x "$ours" && -x "$base_driver" ]] || { echo "missing a driver"; exit 1; }
serve_big_tree "$srv"
mkdir -p "$work"
ln -sfn "$data/update-server/many" "$srv/many"
if [[ ! -f "$srv/shared/dev/manifest-linux.json" ]]; then
  python3 - "$srv/shared" <<'PY'
import hashlib, json, os, random, sys
root = sys.argv[1]
rng = random.Random(20261214)
files = []
for i in range(200):
    data = rng.randbytes(256 * 1024)
    digest = hashlib.sha256(data).hexdigest()
    obj = os.path.join(root, "objects", digest[:2], digest)
    os.makedirs(os.path.dirname(obj), exist_ok=True)
    with open(obj, "wb") as f:
        f.write(data)
    for k in range(8):
        files.append({"path": f"Shared/{k}/file{i:03d}.bin", "size": len(data), "sha256": digest})
os.makedirs(os.path.join(root, "dev"), exist_ok=True)
with open(os.path.join(root, "dev", "manifest-linux.json"), "w") as f:
    json.dump({"version": "bench", "files": files}, f)
PY
fi

start_nginx "$work" "$srv" "$port" /shared/dev/manifest-linux.json

start_results "$work"

many="$work/many-game"
many_cache="$work/many-cache.json"
if [[ ! -f "$many_cache" ]]; then
  rm -rf "$many"
  "$ours" "$base/many" "$many" "$many_cache" >/dev/null
fi
cat "$data"/server/objects/*/* >/dev/null

# A game folder whose staging folder holds every object of "big", complete.
stage_big() {
  rm -rf "$work/resume-game" "$work/resume-cache.json"
  mkdir -p "$work/resume-game/.patch-tmp"
  awk -F'\t' '!seen[$3]++ { print $3 }' "$data/server/big.tsv" | while read -r d; do
    cp "$data/server/objects/${d:0:2}/$d" "$work/resume-game/.patch-tmp/$d"
  done
  sync
}

for i in $(seq "$repeat"); do
  echo "== repetition $i/$repeat" >&2
  for who in ours base; do
    driver=$ours
    [[ $who == base ]] && driver=$base_driver
    stage_big
    t0=$(now); out=$("$driver" "$base/big" "$work/resume-game" "$work/resume-cache.json"); t1=$(now)
    echo "   resume_big $who: $out" >&2
    record "resume_big_$who" "$(echo "$t1 - $t0" | bc)"

    rm -rf "$work/shared-game" "$work/shared-cache.json"; sync
    t0=$(now); out=$("$driver" "$base/shared" "$work/shared-game" "$work/shared-cache.json")
    sync; t1=$(now)
    record "shared_copies_sync_$who" "$(echo "$t1 - $t0" | bc)"

    out=$("$driver" --phases "$base/many" "$many" "$many_cache" "$work/scratch-cache.json")
    record "piece_save_$who" "$(awk '{ for (i = 1; i < NF; i++) if ($i == "save") print $(i + 1) }' <<<"$out")"
  done
done
rm -rf "$work/resume-game" "$work/shared-game"

summarise 24 8 <<'PY'
for name in ("resume_big", "shared_copies_sync", "piece_save"):
    o, b = med[f"{name}_ours"], med[f"{name}_base"]
    print(f"{name:20s} ours {o:7.3f} s, baseline {b:7.3f} s: {o - b:+.3f} s ({o / b:.2f}x)")
PY
