/*
 * Picks and changes the current game folder and answers the three folder commands. At start,
 * setup_game_folder chooses the override, else the saved settings, else the default, and registers
 * one GameFolderState. The commands then read that state through current_game_folder under its
 * mutex. set_game_folder_command needs the update run lock free; it resolves the pick, inspects it
 * and saves the settings, and only then swaps the folder in, so a refused pick or a failed save
 * leaves the old folder in use.
 */
#include "lib/game_folder.h"

#include <dirent.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "common/xdg_dirs.h"
#include "lib/app.h"
#include "lib/settings.h"
#include "lib/state_registry.h"
#include "lib/states.h"

namespace nimbra {
namespace {

std::optional<std::string> env_bytes(const char* name) {
  const char* v = getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// True when the folder's listing cannot be opened or yields no entry; an entry that cannot be
// read still counts as one.
bool listing_is_empty(const Path& dir) {
  if (dir.has_nul()) return true;
  DIR* d = opendir(dir.c_str());
  if (!d) return true;
  bool empty = true;
  for (;;) {
    // readdir returns null both at the end of the listing and on a read error, and only errno
    // tells the two apart, so errno is cleared before each call.
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) empty = false;
      break;
    }
    std::string_view name = e->d_name;
    // The first name other than "." and ".." settles the answer, so the rest of the listing is
    // never read.
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

// Holds the run lock taken by a successful try; releases it when the command ends.
class RunLockTry {
 public:
  // try_lock never waits; held_ records whether this object owns the lock and must release it.
  explicit RunLockTry(RunLock& lock) : lock_(lock), held_(lock.try_lock()) {}
  ~RunLockTry() {
    if (held_) lock_.unlock();
  }
  bool held() const { return held_; }

 private:
  RunLock& lock_;
  bool held_;
};

}  // namespace

Path launcher_data_dir(const AppHandle& app) {
  if (auto dir = app.local_data_dir()) return *dir;
  const auto tmp = env_bytes("TMPDIR");
  return Path(tmp ? *tmp : std::string("/tmp")).join("nimbra-launcher");
}

Path settings_file_path(const AppHandle& app) {
  return launcher_data_dir(app).join("settings.json");
}

std::optional<Path> game_folder_override() {
  auto v = env_bytes("NIMBRA_GAME_DIR");
  // An empty NIMBRA_GAME_DIR counts as unset, so setup falls back to the saved or the default
  // folder.
  if (!v || v->empty()) return std::nullopt;
  return Path(std::move(*v));
}

Path default_game_folder() {
  return xdg_data_home_from_environment().join("nimbra-launcher");
}

void setup_game_folder(const AppHandle& app, StateRegistry& states) {
  // Read even when the override wins, like every start does.
  std::optional<Path> saved = load_settings(settings_file_path(app));
  Path dir;
  if (auto over = game_folder_override()) {
    dir = std::move(*over);
  } else if (saved) {
    dir = std::move(*saved);
  } else {
    dir = default_game_folder();
  }
  states.manage(std::make_shared<GameFolderState>(std::move(dir)));
}

Path current_game_folder(GameFolderState& state) {
  std::lock_guard lock(state.mutex);
  return state.dir;
}

Path resolve_picked_folder(const Path& picked, const Path& default_dir) {
  // For example, "/home/a/Games" holding other files but no "Data" gives "/home/a/Games/NIMBRA",
  // while an empty "/home/a/Games" is used as it is.
  if (picked == default_dir || listing_is_empty(picked) || folder_has_game(picked)) return picked;
  return picked.join("NIMBRA");
}

Result<FolderReport> set_game_folder_command(const AppHandle& app, UpdateState& update,
                                             GameFolderState& folder, const std::string& picked) {
  if (game_folder_override()) {
    return err_text("NIMBRA_GAME_DIR is set: it chooses the game folder.");
  }
  // The lock stays held until this function returns, across the inspection, the save and the swap.
  RunLockTry run(update.run_lock);
  if (!run.held()) return err_text("Wait until the download has stopped, then choose the folder.");

  const Path resolved = resolve_picked_folder(Path(picked), default_game_folder());
  FolderReport report = inspect_game_folder(resolved);
  // Only a problem refuses the folder; a warning still goes back to the page inside the report.
  if (report.problem) return err_text(resolved.display() + ": " + *report.problem);

  Settings settings;
  // The default folder is saved as no game_dir at all, so later starts take it from
  // default_game_folder again.
  if (!(resolved == default_game_folder())) settings.game_dir = resolved;
  if (auto saved = save_settings(settings_file_path(app), settings); !saved) {
    return err_text(saved.error());
  }
  {
    std::lock_guard lock(folder.mutex);
    folder.dir = resolved;
  }
  return report;
}

FolderReport game_folder_command(GameFolderState& folder) {
  return inspect_game_folder(current_game_folder(folder));
}

Status open_game_folder_command(AppHandle& app, GameFolderState& folder) {
  // The display text is taken once, so the error names the same text that went to the opener.
  const std::string shown = current_game_folder(folder).display();
  if (auto opened = app.open_with_desktop(shown); !opened) {
    return err_text("Could not open " + shown + ": " + opened.error());
  }
  return {};
}

}  // namespace nimbra
