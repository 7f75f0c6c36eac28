#!/usr/bin/env bash
# The update road through the headless command runner against nginx on 127.0.0.1: fresh install,
# nothing to do, repair, cancelling (check and download), a run overtaken by a newer one, the
# folder change refused during a run, an empty patch list. Usage: update_road.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/update_road.py" "$@"
