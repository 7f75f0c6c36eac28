#!/usr/bin/env bash
# Fresh installs against nginx on 127.0.0.1, three contenders side by side in one run:
#   ours       build/nimbra-bench-update: a whole update run into an empty folder (patch list,
#              check, download into staging with one flush and one verification read per
#              object, install by rename, hash cache), peak memory from /usr/bin/time
#   reference  build/nimbra-bench-reference: the least work with the same guarantees, in plain C
#              (kept-alive connections, stream to <target>.part with SHA-256, fdatasync, rename)
#   curl       curl --parallel --parallel-max 32 of every object into one folder, then sync
# on two trees: "small100k" (100,000 files of 1-16 KiB, ~830 MiB) and "big" (2,000 files,
# 1.81 GiB). Each repetition runs every contender once per tree; the order turns by one from
# repetition to repetition. The load average is printed (and kept) before every contender.
#
#   bench/small_files.sh [build-dir]        REPEAT=3 by default; TREES="small100k big"
#   BASELINE=<other build>/nimbra-bench-update adds a fourth contender "base" (an older build)
#   OUT=/dev/shm/<name> installs into memory instead: the disk is out of the picture, what is
#   left is each contender's own work (system calls, locks, hashing, the process)
set -euo pipefail
default_port=18184
REPEAT="${REPEAT:-3}"
source "$(dirname "$0")/lib/runs.sh"
driver="$build/nimbra-bench-update"
reference="$build/nimbra-bench-reference"
srv="$data/small-files-server"
work="$data/small-files-work"
trees="${TREES:-small100k big}"
out="${OUT:-$work/out}"

for bin in "$driver" "$reference"; do
  [[ -x "$bin" ]] || { echo "missing $bin (release build)"; exit 1; }
done
python3 "$here/gen_tree.py" big small100k
mkdir -p "$work"
for t in $trees; do
  mkdir -p "$srv/$t/dev"
  cp "$data/server/$t/manifest-linux.json" "$srv/$t/dev/manifest-linux.json"
  ln -sfn "$data/server/objects" "$srv/$t/objects"
  awk -F'\t' -v base="$base/$t" -v out="$out" '!seen[$3]++ {
    printf "url = \"%s/objects/%s/%s\"\noutput = \"%s/%s\"\n", base, substr($3,1,2), $3, out, $3 }' \
    "$data/server/$t.tsv" >"$work/curl-$t.cfg"
done
start_nginx "$work" "$srv" "$port" /big/dev/manifest-linux.json
start_results "$work"
# The served objects come from the page cache in every run, for every contender.
find "$data/server/objects/" -type f -print0 | xargs -0 cat >/dev/null

load() { cut -d' ' -f1 /proc/loadavg; }

# run_one CONTENDER TREE: an empty folder, flushed, then the timed install.
run_one() {
  local who=$1 t=$2 answer t0 t1
  rm -rf "$out" "$work/cache.json"
  sync
  local l
  l=$(load)
  record "load_${who}_$t" "$l"
  case $who in
    ours | base)
      local bin=$driver
      [[ $who == base ]] && bin=$BASELINE
      t0=$(now)
      answer=$(/usr/bin/time -f 'peak_kib %M' -o "$work/time.txt" "$bin" "$base/$t" "$out" \
        "$work/cache.json")
      t1=$(now)
      [[ "$answer" == written\ * ]] || { echo "unexpected: $answer" >&2; exit 1; }
      record "${who}_peak_mib_$t" "$(awk '{ printf "%.1f", $2 / 1024 }' "$work/time.txt")"
      ;;
    reference)
      t0=$(now)
      "$reference" "$base/$t" "$data/server/$t.tsv" "$out" >/dev/null
      t1=$(now)
      ;;
    curl)
      mkdir -p "$out"
      t0=$(now)
      curl -s --no-progress-meter --parallel --parallel-max 32 -K "$work/curl-$t.cfg"
      sync
      t1=$(now)
      ;;
  esac
  local s
  s=$(echo "$t1 - $t0" | bc)
  record "${who}_$t" "$s"
  printf '   %-10s %-10s %8.3f s   load %s\n' "$who" "$t" "$s" "$l" >&2
}

contenders=(ours reference curl)
[[ -n "${BASELINE:-}" ]] && contenders+=(base)
for i in $(seq "$repeat"); do
  echo "== repetition $i/$repeat (load $(load))" >&2
  n=${#contenders[@]}
  for t in $trees; do
    for k in $(seq 0 $((n - 1))); do
      run_one "${contenders[$(((k + i - 1) % n))]}" "$t"
    done
  done
done
rm -rf "$out"

summarise 26 10 <<PY
rows = collections.defaultdict(list)
for line in open("$results"):
    k, v = line.split("\t"); rows[k].append(float(v))
def ratio(a, b, t):
    # Medians, and the range of the ratios within one repetition (each contender ran once per
    # repetition and tree, so the k-th runs of two contenders shared the machine's state).
    xs, ys = rows.get(f"{a}_{t}"), rows.get(f"{b}_{t}")
    if not xs or not ys:
        return
    per = [x / y for x, y in zip(xs, ys)]
    print(f"{t}: {a} / {b} = {med[f'{a}_{t}'] / med[f'{b}_{t}']:.2f}x the time "
          f"(per repetition {min(per):.2f}-{max(per):.2f}x)")
for t in "$trees".split():
    ratio("ours", "reference", t)
    ratio("ours", "curl", t)
    ratio("base", "reference", t)
    for who in ("ours", "base"):
        if med.get(f"{who}_peak_mib_{t}"):
            print(f"{t}: {who} peak memory {med[f'{who}_peak_mib_{t}']:.1f} MiB")
print("(curl: --parallel --parallel-max 32 into one folder, then sync)")
PY
