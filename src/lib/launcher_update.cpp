/*
 * Builds a self-updater from the command settings, checks for a newer launcher and parks the found
 * update in the shared PendingLauncher under its mutex; a later install call takes it out,
 * downloads and installs it while sending throttled progress records, then requests a restart. The
 * check must come first, and install always empties the pending slot.
 */
#include "lib/launcher_update.h"

#include "config/launcher_config.h"
#include "selfupdate/self_updater.h"
#include "updater/progress.h"

namespace nimbra {
namespace {

// A settings parse error passes through as it is, while an unparsable built-in version gets its
// own message.
Result<SelfUpdater> make_updater(const CommandSettings& command_settings) {
  auto settings =
      parse_self_update_settings(updater_settings_json(command_settings.patch_base_url));
  if (!settings) return Err{std::move(settings.error())};
  auto version = parse_semver(kLauncherVersion);
  if (!version) return err_text("the launcher's version is invalid: " + version.error());
  return SelfUpdaterBuilder(std::move(*settings), std::move(*version))
      .timeout(kLauncherCheckTimeout)
      .test_overrides(command_settings.self_update)
      .build();
}

}  // namespace

std::optional<LauncherUpdateInfo> check_launcher_update_command(Env& env,
                                                                const CommandSettings& settings,
                                                                PendingLauncher& pending) {
  auto updater = make_updater(settings);
  if (!updater) {
    env.log("[launcher] update check failed: " + updater.error());
    return std::nullopt;
  }
  auto found = updater->check();
  if (!found) {
    env.log("[launcher] update check failed: " + found.error());
    return std::nullopt;
  }
  std::shared_ptr<LauncherUpdate> update = std::move(*found);
  // An empty result means no update on offer, and the update kept by an earlier check stays in
  // pending.
  if (!update) return std::nullopt;
  LauncherUpdateInfo info{update->version().text(), update->current_version().text(),
                          update->notes().value_or("")};
  std::shared_ptr<LauncherUpdate> replaced;
  {
    std::lock_guard lock(pending.mutex);
    // A newer check replaces whatever an earlier one kept.
    replaced = std::exchange(pending.update, std::move(update));
  }
  // `replaced` is dropped here, outside the lock.
  return info;
}

Status install_launcher_update_command(Env& env, AppHandle& app, PendingLauncher& pending,
                                       std::shared_ptr<ProgressChannel> on_progress) {
  std::shared_ptr<LauncherUpdate> update;
  {
    std::lock_guard lock(pending.mutex);
    update = std::move(pending.update);
    // The reset makes the slot empty whatever a moved-from shared_ptr holds, so the update can be
    // installed at most once.
    pending.update.reset();
  }
  if (!update) return err_text("No launcher update to install.");
  update->set_timeout(kLauncherDownloadTimeout);
  env.log("[launcher] updating " + update->current_version().text() + " -> " +
          update->version().text());

  UpdateProgress record;
  record.stage = ProgressStage::Downloading;
  record.total_files = 1;
  record.file = "NIMBRA Launcher v" + update->version().text();
  const auto start = env.now();
  auto last_message = start;
  UpdateProgress final_message = record;
  final_message.stage = ProgressStage::Installing;
  final_message.done_files = 1;

  // Both callbacks run on this thread, one at a time; the record and the clock readings are
  // this install's alone.
  auto on_chunk = [&](size_t length, std::optional<uint64_t> content_length) {
    record.done_bytes += length;
    record.total_bytes = content_length.value_or(0);
    auto now = env.now();
    // Throttles messages: with chunks at 30, 60 and 110 ms after the last message, only the 110 ms
    // chunk sends one.
    if (now - last_message < kLauncherProgressInterval) return;
    last_message = now;
    double seconds = std::chrono::duration<double>(now - start).count();
    // At least one interval has passed since start here, so seconds is above zero; 5,000,000 bytes
    // after 2 s gives 2,500,000 per second.
    record.bytes_per_sec = static_cast<double>(record.done_bytes) / seconds;
    if (on_progress) (void)send_progress(*on_progress, record);
  };
  auto on_finish = [&] {
    if (on_progress) (void)send_progress(*on_progress, final_message);
  };
  if (auto ok = update->download_and_install(on_chunk, on_finish); !ok) {
    return err_text("The launcher update failed: " + ok.error());
  }
  // The update is released before the restart is requested.
  update.reset();
  app.request_restart();
  return {};
}

}  // namespace nimbra
