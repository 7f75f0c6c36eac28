# shellcheck shell=bash
# Sourced by scripts/demo (and tests/e2e/demo_window.sh): the environment of the launcher the demo
# starts.
#
# demo_launcher_env DIR: exports XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME
# as DIR/data, DIR/cache, DIR/config and DIR/state (creating them) and unsets NIMBRA_GAME_DIR, so
# that everything the launcher and its web view keep lands in DIR: the data folder, settings and
# hash cache, the page's storage, the default game folder (DIR/data/nimbra-launcher), the web
# view's cache, and what the toolkit keeps of its own. A game folder named for the player's own
# launcher is not the demo's.
demo_launcher_env() {
  export XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_CONFIG_HOME="$1/config" \
    XDG_STATE_HOME="$1/state"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
  unset NIMBRA_GAME_DIR
}
