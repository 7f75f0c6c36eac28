#!/usr/bin/env bash
# Whole update runs against nginx on 127.0.0.1, side by side with a baseline in the same run:
#   - the no-change update check over 100,000 small files whose hash cache is current, against
#     `find DIR -type f -printf '%s %T@\n'` over the same folder (target: at most 2x its time),
#     as a whole run and, from `nimbra-bench-update --phases`, piece by piece;
#   - a full update of the ~2 GiB tree of gen_tree.py into an empty folder (patch list, check,
#     download, install), against the transfer engine's download baseline: curl --parallel 32 of
#     every object into an empty folder, then sync.
# Each repetition runs every contender once, in turn; medians are compared.
#
#   bench/update.sh [build-dir]        REPEAT=5 by default
set -euo pipefail
default_port=18182
source "$(dirname "$0")/lib/runs.sh"
driver="$build/nimbra-bench-update"
srv="$data/update-server"
work="$data/update-work"

[[ -x "$driver" ]] || { echo "missing $driver (release build)"; exit 1; }
serve_big_tree "$srv"
mkdir -p "$work/tmp"

start_nginx "$work" "$srv" "$port" /many/dev/manifest-linux.json

# curl's config: one url/output pair per object, flat output folder (as bench/run.sh).
awk -F'\t' -v base="$base/big" -v out="$work/curl-out" '!seen[$3]++ {
  printf "url = \"%s/objects/%s/%s\"\noutput = \"%s/%s\"\n", base, substr($3,1,2), $3, out, $3 }' \
  "$data/server/big.tsv" >"$work/curl-big.cfg"

start_results "$work"

# The many-files game folder, installed once; its cache is then current.
many="$work/many-game"
many_cache="$work/many-cache.json"
rm -rf "$many" "$many_cache"
t0=$(now); out=$("$driver" "$base/many" "$many" "$many_cache"); t1=$(now)
echo "   many, first install: $out" >&2
record many_first_install "$(echo "$t1 - $t0" | bc)"
cat "$data"/server/objects/*/* >/dev/null

for i in $(seq "$repeat"); do
  echo "== repetition $i/$repeat" >&2
  # The previous repetition wrote and deleted 4 GiB, which can push the folder's inodes and
  # entries out of the kernel's caches. Both contenders are timed warm (as the target is put):
  # one untimed pass brings the folder back, then ours and find run in turn on equal terms.
  find "$many" -type f -printf '%s %T@\n' >/dev/null
  t0=$(now); out=$("$driver" "$base/many" "$many" "$many_cache"); t1=$(now)
  [[ "$out" == written\ 0\ * ]] || { echo "unexpected: $out" >&2; exit 1; }
  record ours_nochange_check "$(echo "$t1 - $t0" | bc)"
  t0=$(now); find "$many" -type f -printf '%s %T@\n' >/dev/null; t1=$(now)
  record find_printf "$(echo "$t1 - $t0" | bc)"
  # The same run's pieces, one by one, in one process: where the time goes.
  out=$("$driver" --phases "$base/many" "$many" "$many_cache" "$work/scratch-cache.json")
  [[ "$out" == *" hash 0 download 0" ]] || { echo "unexpected: $out" >&2; exit 1; }
  for piece in fetch load settle save; do
    record "piece_$piece" "$(awk -v k="$piece" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$out")"
  done

  rm -rf "$work/big-game" "$work/big-cache.json"; sync
  t0=$(now); out=$("$driver" "$base/big" "$work/big-game" "$work/big-cache.json"); t1=$(now)
  sync; t2=$(now)
  echo "   big: $out" >&2
  record ours_full_update_big "$(echo "$t1 - $t0" | bc)"
  record ours_full_update_big_sync "$(echo "$t2 - $t0" | bc)"

  rm -rf "$work/curl-out"; mkdir -p "$work/curl-out"; sync
  t0=$(now); curl -s --no-progress-meter --parallel --parallel-max 32 -K "$work/curl-big.cfg"; sync; t1=$(now)
  record curl_download_big_sync "$(echo "$t1 - $t0" | bc)"
done
rm -rf "$work/big-game" "$work/curl-out"

summarise 22 10 <<'PY'
print(f"no-change run / find -printf             = {med['ours_nochange_check'] / med['find_printf']:.2f}x the time (target <= 2)")
print(f"its per-entry check alone / find -printf = {med['piece_settle'] / med['find_printf']:.2f}x the time")
print(f"full update of the 2 GiB tree from empty: {med['ours_full_update_big']:.2f} s")
print(f"full update / (curl --parallel 32 + sync)        = {med['ours_full_update_big'] / med['curl_download_big_sync']:.2f}x the time")
print(f"(full update + sync) / (curl --parallel 32 + sync) = {med['ours_full_update_big_sync'] / med['curl_download_big_sync']:.2f}x the time")
PY
