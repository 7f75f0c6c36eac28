#!/usr/bin/env bash
# Runs a display test binary under its own X server and its own D-Bus session, so tests never
# touch the developer's desktop and no autolaunched bus helpers are left behind.
set -euo pipefail
# Its X server search starts in the block 100-199 (see tests/e2e/lib/window_session.sh).
exec dbus-run-session -- xvfb-run -a -n $((100 + $$ % 100)) -s "-screen 0 1920x1080x24" "$@"
