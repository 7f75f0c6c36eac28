#!/usr/bin/env bash
# The launcher's self-update through the headless command runner against nginx over HTTPS on
# 127.0.0.1 (a test root made by openssl), with releases made by tools/make-release: check,
# install with progress, the file replaced, the restart requested; failures that keep the old
# file; offers the signature does not name (a signed older release offered as newer, another
# platform's build, the legacy algorithm, another key); redirects to plain http; an endless body;
# a second start beside a running install, and a staging file removed by another program;
# another program's APPIMAGE; kills at random moments of the install. The release is the command
# runner built at the next version, in BUILD_DIR/self-update-road-build.
# Usage: self_update_road.sh BUILD_DIR
set -euo pipefail
exec python3 "$(dirname "$0")/self_update_road.py" "$@"
