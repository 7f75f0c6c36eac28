/*
 * Runs one update from start to finish, returning at the first error. It ends stale game
 * processes, refuses relative and git folders, fetches the patch list, loads the hash cache and
 * checks the files against the list. The entries found wanting are downloaded into a staging
 * folder and installed. The cache is saved after the check and after an install, before either
 * result is tested, so hashing already done is kept when the run stops.
 */
#include "updater/update_run.h"

#include <chrono>
#include <cstdio>

#include "common/file_system.h"
#include "game/stale_processes.h"
#include "updater/download.h"
#include "updater/file_check.h"
#include "updater/game_install.h"
#include "updater/hash_cache.h"
#include "updater/http_agent.h"
#include "updater/install_precheck.h"
#include "updater/manifest_fetch.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

constexpr size_t kMaxWorkers = 32;

double seconds_between(Env::TimePoint a, Env::TimePoint b) {
  return std::chrono::duration<double>(b - a).count();
}

// A failed save is logged and the run goes on; the cache never decides the outcome.
void save_cache_logged(Env& env, const HashCache& cache, const Path& cache_path) {
  if (auto saved = save_hash_cache(cache, cache_path); !saved) {
    env.log("[updater] could not save the hash cache: " + saved.error().text());
  }
}

}  // namespace

Result<UpdateOutcome, UpdateError> run_update(Env& env, const UpdateJob& job) {
  const Path& dir = job.dir;
  // Both pointers are dereferenced untested: a job must carry a cancel flag and a progress
  // channel.
  const std::atomic<bool>& cancel = *job.cancel_request;
  ProgressChannel& channel = *job.on_progress;

  stop_game_processes(env, dir);
  Agent agent = make_agent(env, job.agent);

  const std::string folder_text = dir.display();
  if (!dir.is_absolute()) return Err{UpdateError::not_absolute(folder_text)};
  if (stat_path(dir.join(".git"))) return Err{UpdateError::git_checkout(folder_text)};

  (void)send_progress(channel, UpdateProgress{});  // stage "checking", all counts 0

  const auto t0 = env.now();
  auto fetched = fetch_manifest(env, job.base_url, kUpdateChannel, agent, cancel);
  if (!fetched) return Err{std::move(fetched).error()};
  Manifest manifest = std::move(fetched).value();

  // Made only once the patch list has arrived, so a failed fetch creates no folders.
  if (auto made = create_dir_all(dir); !made) return Err{UpdateError::io(made.error())};

  const auto t1 = env.now();
  HashCache cache = load_hash_cache(job.cache_path, manifest.files.size());
  const auto t2 = env.now();

  auto checked =
      check_files(env, dir, manifest, cache, job.repair, cancel, forward_progress(channel));

  // t0 to t1 spans the fetch and folder creation, t1 to t2 the cache load, t2 to t3 the check;
  // logged also when the check failed.
  const auto t3 = env.now();
  char timings[96];
  std::snprintf(timings, sizeof timings, "[updater] manifest %.1fs, hash cache %.1fs, check %.1fs",
                seconds_between(t0, t1), seconds_between(t1, t2), seconds_between(t2, t3));
  env.log(timings);
  save_cache_logged(env, cache, job.cache_path);
  if (!checked) return Err{std::move(checked).error()};
  // The refs point into manifest's entries, so manifest must outlive every use below.
  const EntryRefs downloads = std::move(checked).value();  // into `manifest`
  const size_t written = downloads.size();

  const Path staging = dir.join(kStagingDirName);
  if (!downloads.empty()) {
    if (auto placeable = check_same_file_system(dir, staging, downloads); !placeable) {
      return Err{std::move(placeable).error()};
    }
    // A failed or cancelled download leaves the staging folder as it is: the
    // next run resumes.
    StagedObjects staged;
    if (auto got = download_phase(env, job.base_url, downloads, staging, agent, kMaxWorkers, cancel,
                                  channel, DownloadHooks::real(), &staged);
        !got) {
      return Err{std::move(got).error()};
    }
    // The patch list's digests are not read after the install: they move into the cache.
    auto installed =
        install_phase(env, downloads, manifest.files, dir, staging, cache, channel, &staged);
    // Saved before the install's result is tested, so digests of entries already installed survive
    // a failed install.
    save_cache_logged(env, cache, job.cache_path);
    if (!installed) return Err{std::move(installed).error()};
  }

  if (auto restored = restore_exec_bits(manifest.files, dir); !restored) {
    return Err{std::move(restored).error()};
  }
  // The entry itself: a link of the staging folder's name goes, never what it names.
  if (lstat_path(staging)) {
    if (auto removed = remove_all(staging); !removed) {
      return Err{UpdateError::io(removed.error())};
    }
  }
  // files_written counts the entries chosen for download, e.g. 0 when the folder already matched
  // the list.
  return UpdateOutcome{manifest.version, written};
}

}  // namespace nimbra
