#!/usr/bin/env bash
# The fault matrix: seeded, randomized runs of the real runner against a server on 127.0.0.1
# that drops, stalls, corrupts, shortens and lengthens answers, answers 5xx, ignores Range and
# lies about lengths, with SIGKILLs at random moments: every game file stays old or verified, and
# every run heals. NIMBRA_FAULT_ROUNDS / _SEED / _RATE select a longer run (see fault_road.py).
# Usage: fault_road.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/fault_road.py" "$@"
