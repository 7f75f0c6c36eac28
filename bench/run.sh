#!/usr/bin/env bash
# Side-by-side benchmark of the transfer engine against baseline tools, on one machine, in one
# run: each repetition runs every contender once, in turn, and the medians are compared as
# ratios. Needs a release build (cmake --preset release && cmake --build --preset release) and
# root for the cold-cache figures (drop_caches).
#
#   bench/run.sh [build-dir]        REPEAT=5 by default
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bench_bin="$build/nimbra-bench"
repeat="${REPEAT:-5}"
data="$here/data"
work="$data/work"
port="${PORT:-18181}"
base="http://127.0.0.1:$port"

[[ -x "$bench_bin" ]] || { echo "missing $bench_bin (release build)"; exit 1; }
python3 "$here/gen_tree.py"
mkdir -p "$work"

# ---- nginx on 127.0.0.1: sendfile, keep-alive --------------------------------------------------
source "$here/lib/nginx.sh"
start_nginx "$work" "$data/server" "$port" /big/manifest-linux.json

# curl's config: one url/output pair per object, flat output folder.
make_curl_config() {  # list out-dir
  awk -F'\t' -v base="$base" -v out="$2" '!seen[$3]++ {
    printf "url = \"%s/objects/%s/%s\"\noutput = \"%s/%s\"\n", base, substr($3,1,2), $3, out, $3 }' "$1"
}
make_curl_config "$data/server/big.tsv" "$work/curl-out" >"$work/curl-big.cfg"

now() { date +%s.%N; }
results="$work/results.tsv"
: >"$results"
record() { echo -e "$1\t$2" >>"$results"; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || echo "(cannot drop caches)" >&2; }

# Warm the server's files once so that every contender reads them from the page cache.
cat "$data"/server/objects/*/* >/dev/null

for i in $(seq "$repeat"); do
  echo "== repetition $i/$repeat" >&2
  # Download of the 2 GiB tree into an empty folder.
  rm -rf "$work/game" "$work/curl-out"; sync
  t0=$(now); out=$("$bench_bin" download "$base" "$data/server/big.tsv" "$work/game"); t1=$(now)
  sync; t2=$(now)
  echo "   ours: $out" >&2
  record ours_download "$(echo "$t1 - $t0" | bc)"
  record ours_download_sync "$(echo "$t2 - $t0" | bc)"
  record ours_install_big "$(sed -E 's/.*install_s ([0-9.]+).*/\1/' <<<"$out")"

  mkdir -p "$work/curl-out"; sync
  t0=$(now); curl -s --no-progress-meter --parallel --parallel-max 32 -K "$work/curl-big.cfg"; sync; t1=$(now)
  record curl_download_sync "$(echo "$t1 - $t0" | bc)"

  # Hash check of the present tree, warm page cache; written data settles first.
  sync; sleep 1
  "$bench_bin" hash "$data/server/big.tsv" "$work/game" >/dev/null
  t0=$(now); "$bench_bin" hash "$data/server/big.tsv" "$work/game" >/dev/null; t1=$(now)
  record ours_hash_warm "$(echo "$t1 - $t0" | bc)"
  t0=$(now); (cd "$work/game" && find Data -type f -print0 | xargs -0 -P8 -n16 sha256sum >/dev/null); t1=$(now)
  record sha256sum_hash_warm "$(echo "$t1 - $t0" | bc)"

  # Cold page cache (the server's files are dropped too; they are not read here).
  drop_caches
  t0=$(now); "$bench_bin" hash "$data/server/big.tsv" "$work/game" >/dev/null; t1=$(now)
  record ours_hash_cold "$(echo "$t1 - $t0" | bc)"
  drop_caches
  t0=$(now); (cd "$work/game" && find Data -type f -print0 | xargs -0 -P8 -n16 sha256sum >/dev/null); t1=$(now)
  record sha256sum_hash_cold "$(echo "$t1 - $t0" | bc)"
  cat "$data"/server/objects/*/* >/dev/null

  # 10,000 small objects: files per second for the download and the install.
  rm -rf "$work/small"; sync
  out=$("$bench_bin" download "$base" "$data/server/small.tsv" "$work/small")
  echo "   small: $out" >&2
  record small_download_fps "$(awk '{print $2 / $4}' <<<"$out")"
  record small_install_fps "$(awk '{print $2 / $6}' <<<"$out")"
done

python3 - "$results" <<'PY'
import statistics, sys, collections
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    k, v = line.split("\t"); rows[k].append(float(v))
med = {k: statistics.median(v) for k, v in rows.items()}
for k in sorted(med):
    print(f"{k:22s} median {med[k]:10.3f}   runs {' '.join(f'{x:.3f}' for x in rows[k])}")
print()
print(f"download: ours / (curl --parallel 32 + sync)   = {med['ours_download'] / med['curl_download_sync']:.2f}x the time (target <= 0.75)")
print(f"download: (ours + sync) / (curl + sync)        = {med['ours_download_sync'] / med['curl_download_sync']:.2f}x the time")
print(f"hash, warm: sha256sum baseline / ours          = {med['sha256sum_hash_warm'] / med['ours_hash_warm']:.2f}x faster (target >= 4)")
print(f"hash, cold: sha256sum baseline / ours          = {med['sha256sum_hash_cold'] / med['ours_hash_cold']:.2f}x faster")
print(f"small objects: download {med['small_download_fps']:.0f} files/s, install {med['small_install_fps']:.0f} files/s")
PY
