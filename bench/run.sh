#!/usr/bin/env bash
# Side-by-side benchmark of the transfer engine against baseline tools, on one machine, in one
# run: each repetition runs every contender once, in an order that turns from repetition to
# repetition, and the figures are printed as min/median/max with the ratios to ours. Needs a release build (cmake --preset release && cmake --build --preset release) and
# root for the cold-cache figures (drop_caches).
#
#   bench/run.sh [build-dir]        REPEAT=5 by default
set -euo pipefail
default_port=18181
source "$(dirname "$0")/lib/runs.sh"
bench_bin="$build/nimbra-bench"
work="$data/work"

[[ -x "$bench_bin" ]] || { echo "missing $bench_bin (release build)"; exit 1; }
python3 "$here/gen_tree.py"
mkdir -p "$work"

# ---- nginx on 127.0.0.1: sendfile, keep-alive --------------------------------------------------
start_nginx "$work" "$data/server" "$port" /big/manifest-linux.json

# curl's config: one url/output pair per object, flat output folder.
make_curl_config() {  # list out-dir
  awk -F'\t' -v base="$base" -v out="$2" '!seen[$3]++ {
    printf "url = \"%s/objects/%s/%s\"\noutput = \"%s/%s\"\n", base, substr($3,1,2), $3, out, $3 }' "$1"
}
make_curl_config "$data/server/big.tsv" "$work/curl-out" >"$work/curl-big.cfg"

start_results "$work"
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || echo "(cannot drop caches)" >&2; }

# The hash-check contenders, all over the same present tree: ours, and the tools a user would
# pick. `-n16` hands neighbouring files to one job (a run of large files then hashes serially);
# `-n1` gives every file its own job (and its own process start). Debian's sha256sum has no SHA
# instructions; OpenSSL's has.
hash_contenders=(ours sha256sum_n16 sha256sum_n1 openssl_n1 openssl_n16)
run_hash() {
  case $1 in
    ours) "$bench_bin" hash "$data/server/big.tsv" "$work/game" >/dev/null ;;
    sha256sum_n16) (cd "$work/game" && find Data -type f -print0 | xargs -0 -P8 -n16 sha256sum >/dev/null) ;;
    sha256sum_n1) (cd "$work/game" && find Data -type f -print0 | xargs -0 -P8 -n1 sha256sum >/dev/null) ;;
    openssl_n1) (cd "$work/game" && find Data -type f -print0 |
      xargs -0 -P8 -n1 openssl dgst -sha256 >/dev/null) ;;
    openssl_n16) (cd "$work/game" && find Data -type f -print0 |
      xargs -0 -P8 -n16 openssl dgst -sha256 >/dev/null) ;;
  esac
}
timed() {  # command... -> seconds
  local t0 t1
  t0=$(now); "$@"; t1=$(now)
  echo "$t1 - $t0" | bc
}
# The contenders' order turns by one from repetition to repetition, so that none is always the
# one that runs first (after a download's writes) or last.
rotated() {  # index names... -> the names rotated left by index
  local by=$1; shift
  local n=$#; local names=("$@")
  for ((k = 0; k < n; k++)); do echo "${names[$(((k + by) % n))]}"; done
}

download_ours() {
  rm -rf "$work/game"; sync
  local t0 t1 t2 out
  t0=$(now); out=$("$bench_bin" download "$base" "$data/server/big.tsv" "$work/game"); t1=$(now)
  sync; t2=$(now)
  echo "   ours: $out" >&2
  record ours_download "$(echo "$t1 - $t0" | bc)"
  record ours_download_sync "$(echo "$t2 - $t0" | bc)"
  record ours_install_big "$(sed -E 's/.*install_s ([0-9.]+).*/\1/' <<<"$out")"
}
download_curl() {
  rm -rf "$work/curl-out"; mkdir -p "$work/curl-out"; sync
  local t0 t1
  t0=$(now); curl -s --no-progress-meter --parallel --parallel-max 32 -K "$work/curl-big.cfg"; sync; t1=$(now)
  record curl_download_sync "$(echo "$t1 - $t0" | bc)"
  rm -rf "$work/curl-out"
}

# Warm the server's files once so that every contender reads them from the page cache.
cat "$data"/server/objects/*/* >/dev/null

for i in $(seq "$repeat"); do
  echo "== repetition $i/$repeat (load average: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  # Download of the 2 GiB tree into an empty folder; the two contenders swap places each time.
  for who in $(rotated "$((i - 1))" ours curl); do "download_$who"; done

  # Hash check of the present tree, warm page cache: written data settles, one untimed read
  # brings every file in, then each contender in this repetition's order.
  sync; sleep 1
  (cd "$work/game" && find Data -type f -print0 | xargs -0 cat >/dev/null)
  for who in $(rotated "$((i - 1))" "${hash_contenders[@]}"); do
    record "${who}_hash_warm" "$(timed run_hash "$who")"
  done

  # Cold page cache before each contender (the server's files are dropped too; they are not
  # read here).
  for who in $(rotated "$((i - 1))" "${hash_contenders[@]}"); do
    drop_caches
    record "${who}_hash_cold" "$(timed run_hash "$who")"
  done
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
print(f"{'figure':26s} {'min':>9s} {'median':>9s} {'max':>9s}   runs (in order)")
for k in sorted(rows):
    v = rows[k]
    print(f"{k:26s} {min(v):9.3f} {med[k]:9.3f} {max(v):9.3f}   {' '.join(f'{x:.3f}' for x in v)}")
print()

def ratio(slow, fast, what):
    """slow/fast: the ratio of the medians, and the range of the same repetition's ratios."""
    pairs = [a / b for a, b in zip(rows[slow], rows[fast])]
    print(f"{what:54s} {med[slow] / med[fast]:5.2f}x   (per repetition {min(pairs):.2f}-{max(pairs):.2f}x)")

ratio("curl_download_sync", "ours_download", "download: (curl --parallel 32 + sync) / ours")
ratio("curl_download_sync", "ours_download_sync", "download: (curl + sync) / (ours + sync)")
for temp in ("warm", "cold"):
    for base, name in (("openssl_n1", "xargs -P8 -n1 openssl dgst -sha256"),
                       ("openssl_n16", "xargs -P8 -n16 openssl dgst -sha256"),
                       ("sha256sum_n1", "xargs -P8 -n1 sha256sum"),
                       ("sha256sum_n16", "xargs -P8 -n16 sha256sum")):
        ratio(f"{base}_hash_{temp}", f"ours_hash_{temp}", f"hash, {temp}: {name} / ours")
bases = ("openssl_n1", "openssl_n16", "sha256sum_n1", "sha256sum_n16")
for temp in ("warm", "cold"):
    best = min(bases, key=lambda b: med[f"{b}_hash_{temp}"])
    print(f"hash, {temp}: the fastest baseline by median is {best}")
print(f"small objects: download {med['small_download_fps']:.0f} files/s, install {med['small_install_fps']:.0f} files/s")
print("(ratios above 1: ours takes less time)")
PY
