#!/usr/bin/env bash
# The launcher's window against a bare WebKitGTK 4.1 window of our own (bench/bare_window.cpp)
# under Xvfb, side by side in one run:
#   first paint  exec to the first frame the page shows, timed from the outside by
#                first-paint-probe (bench/first_paint_probe.cpp): the launcher's title-bar diamond,
#                the bare window's one colour (the same colour); RUNS runs each, alternating;
#   memory       PSS summed over the program and every process under it (web and network
#                processes), SETTLE seconds after the first paint, same runs;
#   CPU          user + system time of the launcher and its processes over CPU_SECONDS on the
#                ready screen with the PLAY fill running, against the same screen with reduced
#                motion (GTK's gtk-enable-animations off, which the web view reports as
#                prefers-reduced-motion); CPU_RUNS each, alternating.
# The launcher is the test launcher of tests/e2e/lib/patch_server.sh (the one the window tests
# drive, its patch server served here by nginx in a private network namespace), so it reaches
# the ready screen.
# Usage: bench/page_window.sh [BUILD_DIR]   (RUNS=9 SETTLE=5 CPU_SECONDS=30 CPU_RUNS=3)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-9}
SETTLE=${SETTLE:-5}
CPU_SECONDS=${CPU_SECONDS:-30}
CPU_RUNS=${CPU_RUNS:-3}
export RUNS SETTLE CPU_SECONDS CPU_RUNS
source "$repo/tests/e2e/lib/patch_server.sh"

if [ -z "${NIMBRA_PRIVATE_NET:-}" ]; then
  build=$(cd "${1:-$repo/build}" && pwd)
  build_test_launcher "$build"
  cmake --build "$build" --target bench-bare-window first-paint-probe -j3 >/dev/null
  export NIMBRA_BENCH_BIN="$build/bench"
  enter_private_net "$0" "$test_launcher_build"
fi

source "$repo/tests/e2e/lib/window_session.sh"
bin=$NIMBRA_BENCH_BIN

# ---- a small patch server, so the launcher reaches the ready screen --------------------------------
srv="$work/srv"
mkdir -p "$work/client/Data"
head -c 200000 /dev/urandom >"$work/client/Data/world.pak"
python3 "$repo/tools/make-patch-tree/make-patch-tree.py" "$work/client" "$srv" 1.4.2 >/dev/null
start_patch_server "$srv" /dev/manifest-linux.json

mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
still_config="$work/still-config"
mkdir -p "$still_config/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=false\n' >"$still_config/gtk-3.0/settings.ini"

# The pids of a process and everything under it.
tree_of() {
  python3 - "$1" <<'PY'
import os, sys
children = {}
for entry in os.listdir("/proc"):
    if entry.isdigit():
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
todo, seen = [int(sys.argv[1])], []
while todo:
    p = todo.pop()
    seen.append(p)
    todo += children.get(p, [])
print(" ".join(map(str, seen)))
PY
}

pss_mib() {
  local total=0 kb
  for p in $(tree_of "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "scale=1; $total / 1024" | bc
}

# CPU seconds (user + system) used so far by a process tree.
cpu_seconds() {
  local ticks=0 t
  for p in $(tree_of "$1"); do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    ticks=$((ticks + ${t:-0}))
  done
  echo "scale=3; $ticks / $(getconf CLK_TCK)" | bc
}

stop_tree() {
  local all
  all=$(tree_of "$1")
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for p in $all; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
}

# one_run KIND: prints "KIND first_paint_ms pss_mib".
one_run() {
  local kind=$1 out pid ms
  if [ "$kind" = launcher ]; then
    out=$("$bin/first-paint-probe" "NIMBRA Launcher" 21 18 150 207 251 -- "$launcher" 2>>"$work/launcher.log")
  else
    out=$("$bin/first-paint-probe" "bare window" 21 18 150 207 251 -- "$bin/bench-bare-window" 2>>"$work/bare.log")
  fi
  pid=$(awk '/^pid/ {print $2}' <<<"$out")
  ms=$(awk '/^first-paint-ms/ {print $2}' <<<"$out")
  [ -n "$ms" ] || fail "$kind: no first paint: $out"
  sleep "$SETTLE"
  echo "$kind $ms $(pss_mib "$pid")"
  stop_tree "$pid"
}

# The launcher's first start installs the small client; the runs then meet a warm, current folder.
one_run launcher >/dev/null
one_run bare >/dev/null

results="$work/results"
for i in $(seq "$RUNS"); do
  one_run launcher | tee -a "$results"
  one_run bare | tee -a "$results"
done

# ---- CPU on the ready screen -----------------------------------------------------------------------
cpu_run() {
  local mode=$1 config=$XDG_CONFIG_HOME out pid before after
  [ "$mode" = still ] && config=$still_config
  out=$(XDG_CONFIG_HOME=$config "$bin/first-paint-probe" "NIMBRA Launcher" 21 18 150 207 251 -- "$launcher" 2>>"$work/launcher.log")
  pid=$(awk '/^pid/ {print $2}' <<<"$out")
  sleep 6  # the update run ends and the ready screen with its fill stands
  before=$(cpu_seconds "$pid")
  sleep "$CPU_SECONDS"
  after=$(cpu_seconds "$pid")
  echo "cpu_$mode $(echo "scale=1; 100 * ($after - $before) / $CPU_SECONDS" | bc)"
  stop_tree "$pid"
}
for i in $(seq "$CPU_RUNS"); do
  cpu_run moving | tee -a "$results"
  cpu_run still | tee -a "$results"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def col(kind, i):
    return [float(r[i]) for r in rows if r[0] == kind]
def show(name, values, unit):
    print(f"  {name:<22} median {statistics.median(values):8.1f} {unit}   runs " + " ".join(f"{v:.1f}" for v in values))
print("figures")
show("launcher first paint", col("launcher", 1), "ms")
show("bare first paint", col("bare", 1), "ms")
show("launcher PSS", col("launcher", 2), "MiB")
show("bare PSS", col("bare", 2), "MiB")
show("CPU, fill running", col("cpu_moving", 1), "%")
show("CPU, reduced motion", col("cpu_still", 1), "%")
fp = statistics.median(col("launcher", 1)) / statistics.median(col("bare", 1))
mem = statistics.median(col("launcher", 2)) / statistics.median(col("bare", 2))
print(f"  first paint: launcher / bare = {fp:.2f}x (goal <= 1.2)")
print(f"  memory:      launcher / bare = {mem:.2f}x (goal <= 1.15)")
print(f"  CPU of the running fill: {statistics.median(col('cpu_moving', 1)):.1f} % of one core (goal <= 15)")
PY
