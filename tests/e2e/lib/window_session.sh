# Sourced by the end-to-end scripts that open launcher windows. Each of them has a block of 100
# display numbers of its own below (tests/run-display.sh, which starts the display suites'
# server, has 100-199), and starts its X server search at a number in it picked by its pid:
# xvfb-run -a searches upward from there without a lock, so window scripts that run at once, from
# other build folders or checkouts, keep off one another's display (a window manager of one would
# otherwise manage the other's windows). A window script needs a line in this table and one in
# WINDOW_E2E (cmake/tests.cmake), which makes the scripts of one build take turns.
#
# It re-runs the script under a private session bus and its own X server, then gives it:
# $build, $launcher, $work (a temp folder removed at exit), the pids array (killed and reaped at
# exit), fail, a private HOME and XDG folders under $work, start_twm, start_launcher and click, the
# window waits and wait_on_files, shoot and wait_for (pictures of the window judged by the script's `marks`), and
# $e2e_lib (this folder, whose marks.py counts a screenshot's pixels by kind).

if [ -z "${NIMBRA_E2E_DISPLAY:-}" ]; then
  case "$(basename "$(dirname "$0")")/$(basename "$0")" in
    e2e/launcher_window.sh) display_base=200 ;;
    e2e/launcher_update_window.sh) display_base=300 ;;
    e2e/page_window.sh) display_base=400 ;;
    e2e/page_road.sh) display_base=500 ;;
    e2e/page_look.sh) display_base=600 ;;
    bench/page_window.sh) display_base=700 ;;
    e2e/window_first_frames.sh) display_base=800 ;;
    e2e/page_folder_retry.sh) display_base=900 ;;
    e2e/demo_window.sh) display_base=1000 ;;
    *) echo "FAIL: $0 has no display block in ${BASH_SOURCE[0]}" >&2; exit 1 ;;
  esac
  display_base=$((display_base + $$ % 100))
  NIMBRA_E2E_DISPLAY=1 exec dbus-run-session -- \
    xvfb-run -a -n "$display_base" -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
e2e_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
launcher="$build/nimbra-launcher"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The web processes of a launcher just ended may still write their caches for a moment.
  for _ in $(seq 20); do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.2
  done
  true
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1
mkdir -p "$HOME"

# start_twm: a window manager (minimising needs one) that places windows where they ask to be,
# without asking the user; its fonts are the X server's built-in one (twm ends when a font of
# its own is missing). Sets $twm_pid.
start_twm() {
  cat >"$work/twmrc" <<'TWMRC'
RandomPlacement
UsePPosition "on"
NoTitle
TitleFont "fixed"
MenuFont "fixed"
IconFont "fixed"
ResizeFont "fixed"
IconManagerFont "fixed"
TWMRC
  twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &
  twm_pid=$!
  pids+=("$twm_pid")
}

# wait_for_window PID [TENTHS]: waits up to TENTHS tenths of a second (default 300: a busy
# machine may take many seconds) for the visible launcher window of process PID; sets $wid, ""
# when none came.
wait_for_window() {
  wid=""
  for _ in $(seq "${2:-300}"); do
    wid=$(xdotool search --all --onlyvisible --pid "$1" --name '^NIMBRA Launcher$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && return 0
    sleep 0.1
  done
}

# wait_on_files SECONDS CONDITION DIR...: waits until CONDITION (shell text, run by eval) holds:
# checked at once and again at each change inside the DIRs (inotify, the DIRs included), at most
# SECONDS in all; answers 1 when it never held. The 5 s re-check only covers a change that came
# between a check and the watch's start.
wait_on_files() {
  local end=$((SECONDS + $1)) condition=$2
  shift 2
  while :; do
    eval "$condition" && return 0
    ((SECONDS < end)) || return 1
    inotifywait -qq -r -t 5 -e create -e modify -e moved_to -e close_write "$@" 2>/dev/null || true
  done
}

# start_launcher: starts $launcher (its output in $work/launcher.log) as $launcher_pid and waits
# for its window ($wid); fails when none comes.
start_launcher() {
  "$launcher" >"$work/launcher.log" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  wait_for_window "$launcher_pid"
  [ -n "$wid" ] || fail "no launcher window: $(cat "$work/launcher.log")"
}

# click X Y: a click at X Y of the window $wid.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }

# shoot NAME: a picture of the window $wid as $shots/NAME.png, its marks (the sourcing script's
# `marks`) in $last_marks and appended to $shots/marks.txt; answers 1 when the window is gone.
# The picture is cut from the root window: importing a window itself waits for events of that
# window and, should it vanish meanwhile (a restart), never returns while holding the X server,
# which then starves every other client. The time-out ends any other stuck capture.
shoot() {
  local X Y WIDTH HEIGHT SCREEN WINDOW geometry
  geometry=$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null) || return 1
  eval "$geometry"
  timeout 10 import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$1.png" ||
    return 1
  last_marks=$(marks "$shots/$1.png")
  echo "$1: $last_marks" >>"$shots/marks.txt"
}

# wait_for NAME SECONDS TEST...: shoots until TEST (bash over the variables the marks define,
# and anything else) passes, at most SECONDS long; the last picture stays as NAME.png. On time-out
# it fails with the marks and what the sourcing script's `road_log` prints.
wait_for() {
  local name=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while :; do
    if shoot "$name"; then
      eval "$last_marks"  # sets portal, play_rim, ... for the test and for the caller
      if eval "$*"; then return 0; fi
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$name: not reached ($*): $last_marks
$(road_log)"
    sleep 0.3
  done
}

# wait_for_end PID TENTHS: waits up to TENTHS tenths of a second for the child PID to end; sets
# $status to its exit status, "" while it still runs.
wait_for_end() {
  status=""
  for _ in $(seq "$2"); do
    if ! kill -0 "$1" 2>/dev/null; then
      status=0
      wait "$1" || status=$?
      return 0
    fi
    sleep 0.1
  done
}
