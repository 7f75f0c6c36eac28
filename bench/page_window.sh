#!/usr/bin/env bash
# The launcher's window against Chromium in --app mode showing the same built page, and against a
# bare WebKitGTK 4.1 window of our own (bench/bare_window.cpp), under Xvfb, side by side in one
# run, the contenders alternating (their order turns by one each repetition) and the load average
# printed with every measurement:
#   first paint  exec to the first frame the page shows, timed from the outside by
#                first-paint-probe (bench/first_paint_probe.cpp): the title bar's diamond in the
#                launcher and in Chromium, the bare window's one colour (the same colour); RUNS
#                runs each, every launcher and Chromium start ending on the ready screen;
#   memory       PSS summed over the program and every process under it (web, network, GPU and
#                zygote processes), SETTLE seconds after the first paint, same runs;
#   CPU          user + system time of the program and its processes over CPU_SECONDS, with the
#                frames per second the window really shows (bench/frame_counter.cpp, X damage
#                reports): on the ready screen (PLAY lit, its fill running) for the launcher,
#                Chromium and the launcher with reduced motion; and, separately, on the set-up
#                screen of an empty folder (INSTALL lit) for the launcher and Chromium; CPU_RUNS
#                each.
# The launcher is the test launcher of tests/e2e/lib/patch_server.sh, its patch server served here
# by nginx in a private network namespace. Its first start meets an empty folder and is told to
# INSTALL (a click); every later ready-screen start meets that installed, current folder, and
# every set-up start an empty data folder of its own. Chromium loads the same built page from a
# local server with bench/chromium_stub_bridge.js in place of the launcher's script message
# handler, which answers as the launcher does (same patch notes, current client or empty folder).
# Usage: bench/page_window.sh [BUILD_DIR]
#        (RUNS=7 SETTLE=5 CPU_SECONDS=20 CPU_RUNS=5 CHROMIUM=/usr/bin/chromium
#         FIGURES="paint ready setup": which of the three parts to run)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-7}
SETTLE=${SETTLE:-5}
CPU_SECONDS=${CPU_SECONDS:-20}
CPU_RUNS=${CPU_RUNS:-5}
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
FIGURES=${FIGURES:-paint ready setup}
export RUNS SETTLE CPU_SECONDS CPU_RUNS CHROMIUM FIGURES
source "$repo/tests/e2e/lib/patch_server.sh"

if [ -z "${NIMBRA_PRIVATE_NET:-}" ]; then
  build=$(cd "${1:-$repo/build}" && pwd)
  build_test_launcher "$build"
  cmake --build "$build" --target bench-bare-window first-paint-probe frame-counter -j3 >/dev/null
  export NIMBRA_BENCH_BIN="$build/bench" NIMBRA_BENCH_SHOTS="$build/page-window"
  rm -rf "$NIMBRA_BENCH_SHOTS"
  mkdir -p "$NIMBRA_BENCH_SHOTS"
  enter_private_net "$0" "$test_launcher_build"
fi

source "$repo/tests/e2e/lib/window_session.sh"
bin=$NIMBRA_BENCH_BIN
shots=$NIMBRA_BENCH_SHOTS

# ---- the patch server: a small client and two patch notes --------------------------------------
srv="$work/srv"
mkdir -p "$work/client/Data" "$srv/dev/notes"
head -c 200000 /dev/urandom >"$work/client/Data/world.pak"
python3 "$repo/tools/make-patch-tree/make-patch-tree.py" "$work/client" "$srv" 1.4.2 >/dev/null
# The same notes as bench/chromium_stub_bridge.js answers.
cat >"$srv/dev/notes/index.json" <<'NOTES'
{"notes":[
 {"id":"n3","created":"2026-12-10T09:30:00Z","title":"Winter Festival","intro":"Snow falls on Aldmere: the festival runs until January 6.","sections":[
   {"name":"New","items":["The Frostbound Sanctum, a raid for eight players.","Festival quests in every capital city."]},
   {"name":"Changes","items":["Mount speed in towns raised by 10 %."]},
   {"name":"Fixes","items":["The map no longer flickers when zoomed out.","Guild chat keeps its history after a reconnect."]}]}
]}
NOTES
start_patch_server "$srv" /dev/manifest-linux.json
fake_fc_list

# ---- the page for Chromium: the launcher's own built page plus the stub bridge ------------------
page="$work/page"
cp -r "$build/ui-dist" "$page"
cp "$repo/bench/chromium_stub_bridge.js" "$page/"
sed -i 's#<title>#<script src="/chromium_stub_bridge.js"></script><title>#' "$page/index.html"
page_port=47700
(cd "$page" && exec python3 -m http.server "$page_port" --bind 127.0.0.1 >"$work/page-server.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$page_port/" && break; sleep 0.1; done
chromium_profile="$work/chromium-profile"
# Inside the namespace we are its root, where Chromium's sandbox cannot start; --test-type keeps
# the warning bar about --no-sandbox off the page, so the page gets the whole 1100 x 640.
chromium_cmd() {
  rm -f "$chromium_profile"/Singleton*
  echo "$CHROMIUM" --no-sandbox --test-type --no-first-run --no-default-browser-check \
    --user-data-dir="$chromium_profile" --class=nimbra-bench-chromium --window-position=0,0 \
    --window-size=1100,640 "--app=http://127.0.0.1:$page_port/$1"
}

still_config="$work/still-config"
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0" "$still_config/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=false\n' >"$still_config/gtk-3.0/settings.ini"
ready_data=$XDG_DATA_HOME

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

load1() { cut -d' ' -f1 /proc/loadavg; }

# start KIND SCREEN [MODE]: starts a contender through first-paint-probe; sets $pid, $ms and $name
# (the window's name for the frame counter). SCREEN is ready or setup; MODE still starts the
# launcher with reduced motion.
start() {
  local kind=$1 screen=$2 mode=${3:-} out data=$ready_data config=$XDG_CONFIG_HOME
  [ "$mode" = still ] && config=$still_config
  if [ "$screen" = setup ]; then
    data=$(mktemp -d "$work/setup-data.XXXX")
  fi
  case $kind in
    launcher)
      name="NIMBRA Launcher"
      out=$(XDG_DATA_HOME=$data XDG_CONFIG_HOME=$config "$bin/first-paint-probe" "$name" 21 18 150 207 251 -- \
        "$launcher" 2>>"$work/launcher.log")
      ;;
    chromium)
      name=nimbra-bench-chromium
      # shellcheck disable=SC2046
      out=$("$bin/first-paint-probe" "$name" 21 18 150 207 251 -- \
        $(chromium_cmd "$([ "$screen" = setup ] && echo '?setup')") 2>>"$work/chromium.log")
      ;;
    bare)
      name="bare window"
      out=$("$bin/first-paint-probe" "$name" 21 18 150 207 251 -- "$bin/bench-bare-window" 2>>"$work/bare.log")
      ;;
  esac
  pid=$(awk '/^pid/ {print $2}' <<<"$out")
  ms=$(awk '/^first-paint-ms/ {print $2}' <<<"$out")
  [ -n "$ms" ] || fail "$kind: no first paint: $out"
}

# ---- the launcher installs the client once --------------------------------------------------------
: >"$work/launcher.log"
start launcher ready
wid=$(xdotool search --all --onlyvisible --pid "$pid" --name '^NIMBRA Launcher$' | head -1)
for _ in $(seq 100); do grep -q "GET /dev/manifest-linux.json" "$access" && break; sleep 0.1; done
# A click that comes before the set-up panel has its button lit does nothing: click again until
# the install run fetches the client.
for _ in $(seq 10); do
  sleep 1
  xdotool mousemove --window "$wid" 944 590 click 1
  sleep 2
  grep -q "GET /objects/" "$access" && break
done
for _ in $(seq 300); do [ -e "$ready_data/nimbra-launcher/Data/world.pak" ] && break; sleep 0.1; done
[ -e "$ready_data/nimbra-launcher/Data/world.pak" ] || fail "the install left no client: $(cat "$work/launcher.log")"
sleep 1
stop_tree "$pid"
echo "installed the client; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Untimed warm-up starts: the first start of each program fills caches that later starts find.
for kind in launcher chromium bare; do
  start "$kind" ready
  sleep 2
  stop_tree "$pid"
done

results="$work/results"
rotate() {  # rotate N WORDS...: the words, turned left by N
  local n=$(($1 % ($# - 1))) && shift && echo "${@:n+1}" "${@:1:n}"
}

wanted() { [[ " $FIGURES " == *" $1 "* ]]; }

# ---- first paint and memory -----------------------------------------------------------------------
wanted paint && for i in $(seq "$RUNS"); do
  for kind in $(rotate "$i" launcher chromium bare); do
    start "$kind" ready
    sleep "$SETTLE"
    echo "paint $kind $ms $(pss_mib "$pid") $(load1)" | tee -a "$results"
    stop_tree "$pid"
  done
done

# ---- CPU and frames on the ready screen and on the set-up screen ----------------------------------
# cpu_run KIND SCREEN [MODE]
cpu_run() {
  local kind=$1 screen=$2 mode=${3:-} before after fps lines
  : >"$work/launcher.log"
  start "$kind" "$screen" "$mode"
  sleep 6  # the update run (or the size query) ends and the screen with its fill stands
  if [ "$kind" = launcher ]; then
    # Proof of the screen: a ready start's check run ended with its log line; a set-up start
    # ran none.
    lines=$(grep -c '^\[updater\]' "$work/launcher.log" || true)
    if [ "$screen" = ready ]; then [ "$lines" -ge 1 ] || fail "ready: no update run: $(cat "$work/launcher.log")"; fi
    if [ "$screen" = setup ]; then [ "$lines" -eq 0 ] || fail "setup: an update ran: $(cat "$work/launcher.log")"; fi
  fi
  local shot="$shots/${screen}-${kind}${mode:+-$mode}.png"
  # The window where the window manager put it: by its title, or Chromium's by its class.
  local wid
  wid=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -1 || true)
  [ -n "$wid" ] || wid=$(xdotool search --onlyvisible --class "^$name\$" 2>/dev/null | tail -1 || true)
  [ -e "$shot" ] || [ -z "$wid" ] || timeout 10 import -window "$wid" "$shot" 2>/dev/null || true
  before=$(cpu_seconds "$pid")
  counted=$("$bin/frame-counter" "$name" "$CPU_SECONDS")
  after=$(cpu_seconds "$pid")
  fps=$(awk '/^fps/ {print $2}' <<<"$counted")
  echo "cpu_$screen $kind${mode:+_$mode} $(echo "scale=1; 100 * ($after - $before) / $CPU_SECONDS" | bc) ${fps:-0} $(load1)" |
    tee -a "$results"
  echo "  (pixels redrawn on the screen per frame: $(awk '/^damage/ {print $2}' <<<"$counted"))"
  stop_tree "$pid"
}
wanted ready && for i in $(seq "$CPU_RUNS"); do
  for contender in $(rotate "$i" launcher chromium launcher:still); do
    cpu_run "${contender%%:*}" ready "$([ "$contender" = launcher:still ] && echo still)"
  done
done
wanted setup && for i in $(seq "$CPU_RUNS"); do
  for kind in $(rotate "$i" launcher chromium); do
    cpu_run "$kind" setup
  done
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def col(kind, name, i):
    return [float(r[i]) for r in rows if r[0] == kind and r[1] == name]
def med(values):
    return statistics.median(values) if values else float("nan")
def show(label, values, unit):
    print(f"  {label:<34} median {med(values):8.1f} {unit:<4} runs " + " ".join(f"{v:.1f}" for v in values))
loads = [float(r[-1]) for r in rows]
print(f"figures (load average during the run {min(loads):.1f}-{max(loads):.1f} on {__import__('os').cpu_count()} cores)")
for kind in ("launcher", "chromium", "bare"):
    show(f"{kind} first paint", col("paint", kind, 2), "ms")
for kind in ("launcher", "chromium", "bare"):
    show(f"{kind} PSS", col("paint", kind, 3), "MiB")
for screen in ("ready", "setup"):
    for kind in ("launcher", "chromium", "launcher_still"):
        if col(f"cpu_{screen}", kind, 2):
            show(f"{screen} screen CPU, {kind}", col(f"cpu_{screen}", kind, 2), "%")
            show(f"{screen} screen frames/s, {kind}", col(f"cpu_{screen}", kind, 3), "fps")
def ratio(label, a, b, goal):
    print(f"  {label:<44} {med(a) / med(b):5.2f}x" + (f"   (goal <= {goal})" if goal else ""))
ratio("first paint: launcher / bare window", col("paint", "launcher", 2), col("paint", "bare", 2), "1.2")
ratio("first paint: launcher / Chromium", col("paint", "launcher", 2), col("paint", "chromium", 2), None)
ratio("PSS: launcher / bare window", col("paint", "launcher", 3), col("paint", "bare", 3), "1.3")
ratio("PSS: launcher / Chromium", col("paint", "launcher", 3), col("paint", "chromium", 3), None)
ratio("ready screen CPU: launcher / Chromium", col("cpu_ready", "launcher", 2), col("cpu_ready", "chromium", 2), "1.0")
ratio("set-up screen CPU: launcher / Chromium", col("cpu_setup", "launcher", 2), col("cpu_setup", "chromium", 2), None)
print(f"  ready screen CPU of the launcher: {med(col('cpu_ready', 'launcher', 2)):.1f} % of one core (stretch goal <= 30)")
PY
