// Starting the game client: checks, ending stale copies, the prepared environment, and a detached
// start after which the launcher ends. The launcher does not watch the game.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/path.h"
#include "common/result.h"
#include "game/game_client.h"
#include "lib/app.h"
#include "lib/states.h"

namespace nimbra {

// The word the game client expects as its one argument.
inline constexpr std::string_view kGameClientArgument = "start";

// One variable of an environment: name and value as raw bytes.
using EnvVar = std::pair<std::string, std::string>;

// One change to the game's environment: set `name` to `value`, or remove it when `value` is empty.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EnvChange&, const EnvChange&) = default;
};

// What the game must not inherit from an AppImage launcher whose mount folder is `appdir`:
// APPDIR, APPIMAGE, ARGV0 and OWD removed, then every variable of `snapshot` (in order) whose
// value contains the mount folder either removed (a single value) or cut down to its ":"-pieces
// outside the folder (removed when none remain). Each name is decided once, by its first change.
// Pure: reads nothing but its arguments.
std::vector<EnvChange> appimage_env_changes(const std::vector<EnvVar>& snapshot,
                                            std::string_view appdir);

// The body of launch_game for the folder `dir`: starts `dir`/QuorinMain detached, in a session of
// its own, with the folder as working folder and QUORIN_DATA_DIR set, then asks the application
// to exit with status 0. Blocks up to about 5 s (on `env`'s clock) per stale client that must be
// ended first. Every failure logs its detail under "[launcher] " in `env`'s log and answers
// "Failed to start the game.".
Result<void, std::string> launch_game(Env& env, AppHandle& app, const Path& dir);

// The command body: launch_game for the current game folder.
Result<void, std::string> launch_game_command(Env& env, AppHandle& app, GameFolderState& folder);

}  // namespace nimbra
