#include "lib/start_update.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "common/file_system.h"
#include "lib/folder_inspection.h"
#include "lib/game_folder.h"
#include "updater/folder_lock.h"
#include "updater/hash_cache.h"
#include "updater/update_run.h"
#include "updater/write_probe.h"

namespace nimbra {
namespace {

constexpr const char* kCantWrite = "Can't write to this folder: ";
constexpr const char* kAnotherUpdate = "Another update of this folder is running.";

// Holds the run lock until the end of the scope, on whichever thread that is.
class RunLockHold {
 public:
  explicit RunLockHold(RunLock& lock) : lock_(lock) { lock_.lock(); }
  ~RunLockHold() { lock_.unlock(); }
  RunLockHold(const RunLockHold&) = delete;
  RunLockHold& operator=(const RunLockHold&) = delete;

 private:
  RunLock& lock_;
};

Result<std::string, std::string> start_update_body(Env& env, AppHandle& app, TaskRuntime& runtime,
                                                   UpdateState& state,
                                                   std::uint64_t cancels_at_call,
                                                   GameFolderState& folder, bool repair,
                                                   std::shared_ptr<ProgressChannel> on_progress,
                                                   const CommandSettings& settings) {
  const Path dir = current_game_folder(folder);

  // Until the flag swap below nothing is touched: a bad folder leaves a running
  // update alone.
  if (auto problem = inspect_game_folder(dir).problem) return Err{std::move(*problem)};
  // The lock is taken on the folder, so the folder is made first; making one that exists writes
  // nothing. Another process's run is refused before this request writes anything, the probe
  // included.
  if (auto made = create_dir_all(dir); !made) return Err{kCantWrite + made.error().text()};
  auto folder_lock = FolderLock::take(dir);
  if (!folder_lock) {
    if (folder_lock.error().held_elsewhere) return Err{std::string(kAnotherUpdate)};
    return Err{kCantWrite + folder_lock.error().error.text()};
  }
  if (auto tested = write_probe(dir); !tested) return Err{kCantWrite + tested.error().text()};

  const CancelFlag own = make_cancel_flag();
  {
    std::lock_guard lock(state.cancel_mutex);
    // Cancelled while checking the folder: that cancel has reached the previous run already.
    if (state.cancels != cancels_at_call) return Err{UpdateError::cancelled().text()};
    // The previous run (running, or still waiting for the lock) stops at its
    // next test.
    raise_cancel_flag(*std::exchange(state.cancel_flag, own));
  }

  RunLockHold hold(state.run_lock);
  if (own->load()) return Err{UpdateError::cancelled().text()};

  UpdateJob job;
  job.dir = dir;
  job.cache_path = hash_cache_path(launcher_data_dir(app), dir);
  job.cancel_request = own;
  job.on_progress = std::move(on_progress);
  job.repair = repair;
  job.base_url = settings.patch_base_url;
  job.agent = settings.agent;

  using JobResult = Result<UpdateOutcome, UpdateError>;
  auto ended = runtime.run_blocking<JobResult>(
      [&env, job = std::move(job)] { return run_update(env, job); });
  if (!ended) return Err{"The update stopped unexpectedly: " + ended.error()};
  JobResult& outcome = ended.value();
  if (!outcome) return Err{outcome.error().text()};
  env.log("[updater] " + outcome->version + " up to date (" +
          std::to_string(outcome->files_written) + " files written)");
  return std::move(outcome->version);
}

}  // namespace

Result<std::string, std::string> start_update_command(Env& env, AppHandle& app,
                                                      TaskRuntime& runtime, UpdateState& state,
                                                      std::uint64_t cancels_at_call,
                                                      GameFolderState& folder, bool repair,
                                                      std::shared_ptr<ProgressChannel> on_progress,
                                                      const CommandSettings& settings) {
  auto answer = start_update_body(env, app, runtime, state, cancels_at_call, folder, repair,
                                  std::move(on_progress), settings);
  if (!answer) env.log("[updater] update failed: " + answer.error());
  return answer;
}

}  // namespace nimbra
