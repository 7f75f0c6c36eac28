#!/usr/bin/env bash
# Two real runners on one game folder: while one updates it, a second is refused at once with
# "Another update of this folder is running." and the first completes the folder; and a runner
# SIGKILLed in the middle of its install leaves no lock behind: the next one, started right
# after, heals the folder. NIMBRA_LOCK_ROUNDS (default 3) repeats both.
# Usage: folder_lock_road.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/folder_lock_road.py" "$@"
