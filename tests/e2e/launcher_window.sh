#!/usr/bin/env bash
# The real launcher under its own X server and session bus: the window as configured, the
# display back end's default, the single instance, and two side-by-side launchers without a bus.
# Usage: launcher_window.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/lib/window_session.sh"

# start_launcher LOG [env assignments...]: starts one launcher in the background; sets $started.
# Each runs in a session of its own (setsid execs in place here, so $! is the launcher): one is
# stopped below, and the kernel sends SIGHUP to a stopped process whose process group loses its
# last parent elsewhere in the session, as the script's group can while other processes end.
start_launcher() {
  local log=$1
  shift
  setsid env "$@" "$launcher" >"$log" 2>&1 &
  started=$!
  pids+=("$started")
}

# The ids of the mapped windows titled exactly "NIMBRA Launcher", waiting up to 60 s for `count`
# (a loaded machine may take many seconds to start a web view).
windows_titled() {
  local count=$1 found
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name '^NIMBRA Launcher$' 2>/dev/null || true)
    [ "$(printf '%s' "$found" | grep -c .)" -ge "$count" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  echo "$found"
}

# The environment of the launcher's web process (it inherits the launcher's at its start).
web_process_env() {
  local parent=$1 child
  for _ in $(seq 100); do
    for child in $(pgrep -P "$parent" 2>/dev/null || true); do
      if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ]; then
        tr '\0' '\n' <"/proc/$child/environ"
        return 0
      fi
    done
    sleep 0.1
  done
  fail "no web process of launcher $parent"
}

stop_launcher() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# ---- the window --------------------------------------------------------------------------------
start_launcher "$work/first.log" -u GDK_BACKEND
first=$started
wid=$(windows_titled 1)
[ "$(printf '%s\n' "$wid" | grep -c .)" -eq 1 ] || fail "expected one launcher window, got: $wid"

info=$(xwininfo -id "$wid")
grep -q 'Width: 1100$' <<<"$info" || fail "inner width is not 1100: $info"
grep -q 'Height: 640$' <<<"$info" || fail "inner height is not 640: $info"
# Centred on the 1920 x 1080 screen.
grep -q 'Absolute upper-left X:  410$' <<<"$info" || fail "not centred horizontally: $info"
grep -q 'Absolute upper-left Y:  220$' <<<"$info" || fail "not centred vertically: $info"

props=$(xprop -id "$wid")
# Motif hints: flags with the decorations bit set and no decorations.
grep -Eq '^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x[0-9a-f]+, 0x0' <<<"$props" ||
  fail "the desktop is asked for decorations: $(grep MOTIF <<<"$props")"
# Not resizable: the minimum and the maximum size are the window's size.
grep -q 'program specified minimum size: 1100 by 640' <<<"$props" || fail "no fixed minimum size"
grep -q 'program specified maximum size: 1100 by 640' <<<"$props" || fail "no fixed maximum size"
grep -Eq '^_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\):' <<<"$props" ||
  fail "the window has no 32 x 32 icon"
grep -q '^WM_CLASS(STRING) = "com.nimbra.launcher"' <<<"$props" ||
  fail "WM_CLASS does not name the application: $(grep WM_CLASS <<<"$props")"

# ---- moving the window by its title bar --------------------------------------------------------
position() { xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}'; }
# The page is drawn: the glow of the background picture's portal (right of the middle of the
# window) is bright violet. On a busy machine the page takes well over a second to load, and a
# press before it has loaded reaches no drag region.
for _ in $(seq 200); do
  read -r _ _ b <<<"$(import -window root -crop 1x1+1240+530 -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p')"
  [ "${b:-0}" -gt 200 ] && break
  sleep 0.1
done
sleep 0.5  # the title bar's fonts
# A click (press and release) on the title bar's spacer leaves the window where it is...
xdotool mousemove 900 232 click 1
sleep 0.3
xdotool mousemove 950 300
sleep 0.3
[ "$(position)" = "410,220" ] || fail "a click on the title bar moved the window to $(position)"
# ...a press held while the pointer moves takes the window along...
xdotool mousemove 900 232 mousedown 1
sleep 0.3
# The page's drag call reaches the shell through the web process; on a busy machine that takes a
# while, and the window follows only the pointer's moves after it: wiggle until it does.
for i in $(seq 50); do
  xdotool mousemove 950 $((262 + i % 2))
  [ "$(position)" != "410,220" ] && break
  sleep 0.1
done
xdotool mousemove 1000 332
sleep 0.3
xdotool mouseup 1
sleep 0.3
[ "$(position)" = "510,320" ] || fail "dragging the title bar moved the window to $(position)"
# ...and a press on the page outside the title bar does not.
xdotool mousemove 1100 700 mousedown 1
sleep 0.3
xdotool mousemove 1200 800
sleep 0.3
xdotool mouseup 1
sleep 0.3
[ "$(position)" = "510,320" ] || fail "a press outside the title bar moved the window"

# ---- GDK_BACKEND: unset becomes x11 ------------------------------------------------------------
web_process_env "$first" | grep -qx 'GDK_BACKEND=x11' || fail "GDK_BACKEND unset did not become x11"

# ---- single instance: a second start raises the first and ends with 0 --------------------------
xdotool windowunmap --sync "$wid"
xwininfo -id "$wid" | grep -q 'Map State: IsUnMapped' || fail "could not hide the window for the test"
start=$(date +%s%N)
status=0
timeout 10 env -u GDK_BACKEND "$launcher" >"$work/second.log" 2>&1 || status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$status" -eq 0 ] || fail "second start ended with status $status: $(cat "$work/second.log")"
# Nothing on the terminal: no toolkit or bus warning from the hand-over.
[ ! -s "$work/second.log" ] || fail "the second start wrote: $(cat "$work/second.log")"
[ "$elapsed_ms" -lt 5000 ] || fail "second start took ${elapsed_ms} ms"
for _ in $(seq 50); do
  xwininfo -id "$wid" | grep -q 'Map State: IsViewable' && break
  sleep 0.1
done
xwininfo -id "$wid" | grep -q 'Map State: IsViewable' || fail "the first window was not shown again"
[ "$(xdotool getwindowfocus)" = "$wid" ] || fail "the first window did not take the focus"
[ "$(xdotool search --name '^NIMBRA Launcher$' | grep -c .)" -eq 1 ] ||
  fail "the second start made a window"
kill -0 "$first" || fail "the first launcher ended"

# ---- a second start that cannot hand over stops with 101 and opens no window ------------------
# The first launcher holds the bus name but is stopped, so it answers nothing.
kill -STOP "$first"
status=0
timeout 60 env -u GDK_BACKEND "$launcher" >"$work/unanswered.log" 2>&1 || status=$?
kill -CONT "$first"
[ "$status" -eq 101 ] || fail "an unanswered second start ended with status $status"
grep -q '^running the application failed: ' "$work/unanswered.log" ||
  fail "no fatal message: $(cat "$work/unanswered.log")"
[ "$(xdotool search --name '^NIMBRA Launcher$' | grep -c .)" -eq 1 ] ||
  fail "the unanswered second start made a window"
kill -0 "$first" || fail "the first launcher ended"
stop_launcher "$first"

# ---- GDK_BACKEND: a set value is kept ----------------------------------------------------------
start_launcher "$work/kept.log" GDK_BACKEND='x11,*'
kept=$started
web_process_env "$kept" | grep -qx 'GDK_BACKEND=x11,\*' || fail "a set GDK_BACKEND was changed"
stop_launcher "$kept"

# The empty text and "wayland" are kept too: with only an X server here, the toolkit then finds
# no display (had either become "x11", a window would open).
for value in "" wayland; do
  status=0
  GDK_BACKEND="$value" timeout 10 "$launcher" >"$work/backend.log" 2>&1 || status=$?
  [ "$status" -eq 101 ] && grep -q "^running the application failed: cannot open display" "$work/backend.log" ||
    fail "GDK_BACKEND='$value' was not kept (status $status): $(cat "$work/backend.log")"
done

# ---- without a session bus two launchers run side by side -------------------------------------
nobus=(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here")
start_launcher "$work/nobus1.log" "${nobus[@]}"
one=$started
start_launcher "$work/nobus2.log" "${nobus[@]}"
two=$started
both=$(windows_titled 2)
[ "$(printf '%s\n' "$both" | grep -c .)" -eq 2 ] ||
  fail "expected two windows without a bus, got: $both; $(cat "$work"/nobus*.log)"
kill -0 "$one" && kill -0 "$two" || fail "a launcher without a bus ended"
stop_launcher "$one"
stop_launcher "$two"

# ---- a second start brings a minimised window back ---------------------------------------------
start_twm
start_launcher "$work/minimised.log"
minimised=$started
wid=$(windows_titled 1)
[ "$(printf '%s\n' "$wid" | grep -c .)" -eq 1 ] || fail "expected one launcher window, got: $wid"
wm_state() { xprop -id "$wid" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
xdotool windowminimize --sync "$wid"
for _ in $(seq 50); do [ "$(wm_state)" = Iconic ] && break; sleep 0.1; done
[ "$(wm_state)" = Iconic ] || fail "could not minimise the window for the test ($(wm_state))"
status=0
timeout 10 "$launcher" >"$work/second-minimised.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "second start ended with status $status"
[ ! -s "$work/second-minimised.log" ] || fail "the second start wrote: $(cat "$work/second-minimised.log")"
for _ in $(seq 50); do [ "$(wm_state)" = Normal ] && break; sleep 0.1; done
[ "$(wm_state)" = Normal ] || fail "the minimised window was not brought back ($(wm_state))"
xwininfo -id "$wid" | grep -q 'Map State: IsViewable' || fail "the window is not shown"
stop_launcher "$minimised"
echo "ok"
