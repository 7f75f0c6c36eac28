// The current game folder: where it comes from at start (override, settings file, default), how
// the page changes it, and the three immediate commands that read it.
#pragma once

#include <optional>
#include <string>

#include "common/path.h"
#include "common/result.h"
#include "lib/folder_inspection.h"

namespace nimbra {

class AppHandle;
class StateRegistry;
struct GameFolderState;
struct UpdateState;

// The launcher's own data folder (settings file, hash cache): the shell's per-user local data
// folder of the application, else "nimbra-launcher" under TMPDIR (unchanged, even when empty or
// relative) or "/tmp". Not created here.
Path launcher_data_dir(const AppHandle& app);
Path settings_file_path(const AppHandle& app);

// NIMBRA_GAME_DIR as raw bytes when set and not empty.
std::optional<Path> game_folder_override();

// "nimbra-launcher" under XDG_DATA_HOME when that is absolute, else under HOME/.local/share; with
// no usable HOME the relative .local/share/nimbra-launcher. Unlike the data folder it never
// consults the account entry.
Path default_game_folder();

// The set-up hook, run once on the main thread before any command: registers GameFolderState
// with the override, else the saved folder, else the default folder. A state already registered
// stays. Never fails.
void setup_game_folder(const AppHandle& app, StateRegistry& states);

// A copy of the current game folder; safe on any thread.
Path current_game_folder(GameFolderState& state);

// The game folder for a folder the player picked: the picked folder itself when it is the default
// game folder, is empty or cannot be listed, or already holds the game; otherwise its sub-folder
// "NIMBRA", so that the game does not spill into a folder of other files.
Path resolve_picked_folder(const Path& picked, const Path& default_dir);

// The body of `set_game_folder`. Refuses while NIMBRA_GAME_DIR is set or an update run holds the
// run lock (only tried, never awaited: the main thread does not wait for a run); refuses a folder
// with a problem as "<folder>: <problem>"; else saves the choice and adopts it, answering the
// report inspected before the save.
Result<FolderReport> set_game_folder_command(const AppHandle& app, UpdateState& update,
                                             GameFolderState& folder, const std::string& picked);

// The body of `game_folder`: the report of the current folder, never an error.
FolderReport game_folder_command(GameFolderState& folder);

// The body of `open_game_folder`: opens the folder in the desktop's file manager without waiting;
// the error is "Could not open <folder>: <opener's error>".
Status open_game_folder_command(AppHandle& app, GameFolderState& folder);

}  // namespace nimbra
