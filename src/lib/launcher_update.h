// The launcher's self-update commands: check_launcher_update finds an update and keeps it in
// PendingLauncher; install_launcher_update takes it, downloads it with progress messages, has
// the self-update facility verify and install it, and asks the shell to restart the program.
// Both run on a task thread; their network work runs there too, not on the blocking pool.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/env.h"
#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"
#include "lib/command_settings.h"
#include "lib/states.h"

namespace nimbra {

inline constexpr std::chrono::seconds kLauncherCheckTimeout{10};
inline constexpr std::chrono::seconds kLauncherDownloadTimeout{300};
inline constexpr std::chrono::milliseconds kLauncherProgressInterval{100};

// The update on offer, as the page reads it; "notes" is "" when the release has none.
struct LauncherUpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
};

template <>
struct JsonRecord<LauncherUpdateInfo> {
  static constexpr std::string_view name = "LauncherUpdateInfo";
  static constexpr auto fields = std::tuple{
      json_required("version", &LauncherUpdateInfo::version),
      json_required("currentVersion", &LauncherUpdateInfo::current_version),
      json_required("notes", &LauncherUpdateInfo::notes),
  };
};

// The update found and kept in `pending`, or nothing (answered as null), asking the endpoint on
// the patch server of `settings`. Never an error: a failed check is logged in `env`'s log and
// answers nothing, leaving `pending` as it was. The update kept carries the settings' test
// overrides to its install.
std::optional<LauncherUpdateInfo> check_launcher_update_command(Env& env,
                                                                const CommandSettings& settings,
                                                                PendingLauncher& pending);

// Takes the kept update ("No launcher update to install." when there is none), installs it and
// asks `app` to restart. Success means the restart was requested: the command gives no answer.
// Failure: "The launcher update failed: {}"; the update is gone either way. The progress
// messages' spacing and speed follow `env`'s clock; "updating" is logged in its log.
Status install_launcher_update_command(Env& env, AppHandle& app, PendingLauncher& pending,
                                       std::shared_ptr<ProgressChannel> on_progress);

}  // namespace nimbra
