# shellcheck shell=bash
# Sourced first by the benchmarks that time runs against nginx on 127.0.0.1 (run.sh, update.sh,
# verify_cost.sh), with the script's arguments, after the script has set default_port (each has
# its own, so that they can run side by side). Sets
#   here   bench/          build  the first argument, or build/     repeat  REPEAT, 5 by default
#   data   bench/data      port   PORT, or default_port             base    the server's URL
# and gives now, start_results / record (the timings, one "name<TAB>seconds" row each, in
# $results), serve_big_tree and summarise. It also brings in start_nginx (lib/nginx.sh).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/../build}"
repeat="${REPEAT:-5}"
data="$here/data"
port="${PORT:-$default_port}"
base="http://127.0.0.1:$port"
source "$here/lib/nginx.sh"

now() { date +%s.%N; }

# start_results WORK: an empty $results under WORK.
start_results() {
  results="$1/results.tsv"
  : >"$results"
}
record() { echo -e "$1\t$2" >>"$results"; }

# serve_big_tree SRV: generates the 2 GiB "big" tree and the update trees ("many" among them)
# when missing, and lays "big" out under SRV as a patch server's folder: SRV/big/dev holds its
# patch list, SRV/big/objects its objects.
serve_big_tree() {
  python3 "$here/gen_tree.py" big
  python3 "$here/gen_update_tree.py"
  mkdir -p "$1/big/dev"
  cp "$data/server/big/manifest-linux.json" "$1/big/dev/manifest-linux.json"
  ln -sfn "$data/server/objects" "$1/big/objects"
}

# summarise NAME_WIDTH NUMBER_WIDTH: prints the median and the runs of every name in $results,
# then runs the python on stdin, which finds the medians in `med` (name -> seconds).
summarise() {
  python3 -c '
import statistics, sys, collections
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    k, v = line.split("\t"); rows[k].append(float(v))
med = {k: statistics.median(v) for k, v in rows.items()}
name_width, number_width = int(sys.argv[2]), int(sys.argv[3])
for k in sorted(med):
    runs = " ".join(f"{x:.3f}" for x in rows[k])
    print(f"{k:{name_width}s} median {med[k]:{number_width}.3f}   runs {runs}")
print()
exec(sys.stdin.read())
' "$results" "$1" "$2"
}
