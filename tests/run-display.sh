#!/usr/bin/env bash
# Runs a display test binary under its own X server and its own D-Bus session, so tests never
# touch the developer's desktop and no autolaunched bus helpers are left behind.
set -euo pipefail
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
