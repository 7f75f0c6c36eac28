#include "lib/launch_game.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/child_spawn.h"
#include "common/file_system.h"
#include "common/io_error.h"
#include "game/stale_processes.h"
#include "lib/folder_inspection.h"
#include "lib/game_folder.h"
#include "updater/patch_paths.h"
#include "updater/staging_scan.h"

extern char** environ;

namespace nimbra {
namespace {

constexpr std::string_view kAppImageVars[] = {"APPDIR", "APPIMAGE", "ARGV0", "OWD"};
constexpr const char* kLaunchFailed = "Failed to start the game.";

std::vector<EnvVar> environment_snapshot() {
  std::vector<EnvVar> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      vars.emplace_back(std::string(entry), std::string());
    } else {
      vars.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  return vars;
}

void set_var(std::vector<EnvVar>& env, const std::string& name, std::optional<std::string> value) {
  auto it = std::find_if(env.begin(), env.end(), [&](const EnvVar& v) { return v.first == name; });
  if (!value) {
    if (it != env.end()) env.erase(it);
  } else if (it != env.end()) {
    it->second = std::move(*value);
  } else {
    env.emplace_back(name, std::move(*value));
  }
}

Result<void, std::string> fail(Env& env, const std::string& detail) {
  env.log("[launcher] " + detail);
  return err_text(kLaunchFailed);
}

}  // namespace

std::vector<EnvChange> appimage_env_changes(const std::vector<EnvVar>& snapshot,
                                            std::string_view appdir) {
  std::string a = utf8_lossy(appdir);
  while (!a.empty() && a.back() == '/') a.pop_back();
  const std::string a_slash = a + "/";

  std::vector<EnvChange> changes;
  for (auto name : kAppImageVars) changes.push_back({std::string(name), std::nullopt});
  auto decided = [&](const std::string& name) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const EnvChange& c) { return c.name == name; });
  };

  for (const auto& [name, raw_value] : snapshot) {
    const std::string v = utf8_lossy(raw_value);
    if (v.find(a) == std::string::npos) continue;
    if (decided(name)) continue;
    if (v.find(':') == std::string::npos) {
      changes.push_back({name, std::nullopt});
      continue;
    }
    std::string kept;
    bool any = false;
    size_t start = 0;
    for (;;) {
      size_t end = v.find(':', start);
      std::string_view piece = std::string_view(v).substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty() && piece != a && !piece.starts_with(a_slash)) {
        if (any) kept.push_back(':');
        kept.append(piece);
        any = true;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    changes.push_back({name, any ? std::optional<std::string>(std::move(kept)) : std::nullopt});
  }
  return changes;
}

Result<void, std::string> launch_game(Env& env, AppHandle& app, const Path& dir) {
  const Path client = dir.join(kGameClientName);

  struct stat st;
  if (client.has_nul() || ::stat(client.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(env, std::string(kGameClientName) + " was not found in " + dir.display() + ".");
  }
  if (auto too_long = check_path_length(dir)) return fail(env, *too_long);

  stop_game_processes(env, dir);

  // The client's own file is made runnable without touching a file it shares with a name
  // elsewhere (a hard link gets a private copy). A symbolic link in its place is followed: it
  // names the client the player chose to run.
  const std::optional<struct stat> entry = lstat_path(client);
  const bool is_link = entry && S_ISLNK(entry->st_mode);
  // The copy is written where the patcher writes its own, so that one a kill interrupts is
  // removed by the next update run; a staging folder made for it alone goes again.
  const Path staging = dir.join(kStagingDirName);
  bool made_staging = false;
  const PrivateCopyPlace copy_place = [&] {
    const std::optional<struct stat> there = lstat_path(staging);
    made_staging = !there || !S_ISDIR(there->st_mode);
    return private_copy_place(staging);
  };
  auto made = is_link ? ensure_executable(client) : ensure_executable_no_follow(client, copy_place);
  if (made_staging) ::rmdir(staging.c_str());  // empty: a failed copy is removed
  if (!made) {
    return fail(env, "Can't make " + client.display() + " executable: " + made.error().text());
  }

  std::vector<EnvVar> vars = environment_snapshot();
  // Snapshot first: the changes are computed from the launcher's own environment, and a change
  // for QUORIN_DATA_DIR (should its value lie in the AppImage) overrides the folder set here.
  std::vector<EnvVar> snapshot = vars;
  set_var(vars, "QUORIN_DATA_DIR", dir.bytes());
  const char* appdir = ::getenv("APPDIR");
  if (appdir && *appdir) {
    for (auto& change : appimage_env_changes(snapshot, appdir)) {
      set_var(vars, change.name, std::move(change.value));
    }
  }

  std::vector<std::string> env_entries;
  env_entries.reserve(vars.size());
  for (const auto& [name, value] : vars) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = client.bytes();
  std::string argument(kGameClientArgument);
  char* argv[] = {program.data(), argument.data(), nullptr};

  ChildSpawn spawn(ChildSpawn::Session::Own);
  spawn.change_directory(dir.c_str());
  pid_t pid = -1;
  int rc = spawn.start(pid, program.c_str(), argv, envp.data(), ChildSpawn::Lookup::ExactPath);
  if (rc != 0) {
    return fail(env, "Failed to start " + client.display() + ": " + IoError::from_errno(rc).text());
  }
  // No handle is kept: the client runs on alone and the launcher is about to end.
  app.request_exit(0);
  return {};
}

Result<void, std::string> launch_game_command(Env& env, AppHandle& app, GameFolderState& folder) {
  return launch_game(env, app, current_game_folder(folder));
}

}  // namespace nimbra
