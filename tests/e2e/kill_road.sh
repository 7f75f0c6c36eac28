#!/usr/bin/env bash
# The real runner killed with SIGKILL at many moments of an update (while downloading, while
# installing, at random times): every game file is always its old content or the complete new
# one, and the next run completes the folder, resuming the partly downloaded object; after a kill
# in the middle of a shared executable's private copy, one clean run leaves the listed files alone.
# Usage: kill_road.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/kill_road.py" "$@"
