# Sourced by the end-to-end scripts that open launcher windows. The sourcing script has set
# `display_base`, its own first display number to try: xvfb-run -a searches from there without a
# lock, so suites that start at once keep off one another's display (a window manager of one
# would otherwise manage the other's windows).
#
# It re-runs the script under a private session bus and its own X server, then gives it:
# $build, $launcher, $work (a temp folder removed at exit), the pids array (killed and reaped at
# exit), fail, a private HOME and XDG folders under $work, and start_twm.

if [ -z "${NIMBRA_E2E_DISPLAY:-}" ]; then
  NIMBRA_E2E_DISPLAY=1 exec dbus-run-session -- \
    xvfb-run -a -n "$display_base" -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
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
