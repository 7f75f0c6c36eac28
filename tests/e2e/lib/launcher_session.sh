# shellcheck shell=bash
# Sourced at the top of the window scripts that drive the test launcher of patch_server.sh
# against a local patch server (page_look.sh, page_road.sh), with the script's arguments
# (BUILD_DIR). The sourcing script has set `shots_name`, the name of its screenshot folder under
# BUILD_DIR.
#
# Outside the private network namespace it builds the test launcher, empties the screenshot
# folder and re-runs the script inside the namespace; there it sets up window_session.sh for the
# test launcher and gives, besides all of that and patch_server.sh, $shots and $srv (an empty
# folder under $work for the patch server's files).

source "$(dirname "${BASH_SOURCE[0]}")/patch_server.sh"

if [ -z "${NIMBRA_PRIVATE_NET:-}" ]; then
  NIMBRA_SHOTS="$(cd "$1" && pwd)/$shots_name"
  build_test_launcher "$(cd "$1" && pwd)"
  rm -rf "$NIMBRA_SHOTS"
  mkdir -p "$NIMBRA_SHOTS"
  export NIMBRA_SHOTS
  enter_private_net "$0" "$test_launcher_build"
fi

source "$(dirname "${BASH_SOURCE[0]}")/window_session.sh"
shots=$NIMBRA_SHOTS
srv="$work/srv"
mkdir -p "$srv"
