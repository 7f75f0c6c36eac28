// The download phase: fetches every object that the file check found missing or different into
// the staging folder "<game>/.patch-tmp", named by its SHA-256 digest. Objects shared by several
// entries are fetched once; complete and partial objects of an earlier run are reused; up to 32
// transfers run at once with resume, verification and retries. A game file is never written
// here: the install moves the verified objects into place afterwards. The staging folder's names
// and what of an earlier run is reused: updater/staging_scan.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/path.h"
#include "updater/hash_file.h"
#include "updater/http_agent.h"
#include "updater/manifest_fetch.h"
#include "updater/progress.h"
#include "updater/staging_scan.h"
#include "updater/worker_pool.h"

namespace nimbra {

inline constexpr uint64_t kSpaceMargin = 256ull * 1024 * 1024;
inline constexpr int kObjectAttempts = 5;

// The free-space query, replaceable so tests need not fill a disk.
struct DownloadHooks {
  std::function<std::optional<uint64_t>(const Path&)> free_space;
  static DownloadHooks real();
};

// The status of a staged object as the download left it (size and modification time), which a
// rename into the game folder keeps: the install enters it in the hash cache without reading the
// installed file's status again.
struct StagedStatus {
  uint64_t size = 0;
  uint64_t mtime_nanos = 0;
};
// One status per distinct digest of the download list, in the order each digest first occurs in
// it: the order of the install's groups.
using StagedObjects = std::vector<StagedStatus>;

// Downloads every object of `entries` (lower-case digests, check order) into `staging_dir`.
// Sends "downloading" messages from the pool's ticks; answers Cancelled whenever `cancel` is
// raised by the end, whatever else failed. On success, `staged` (when given) receives the status
// of every object left in the staging folder. The waits between attempts, the ticks and the speed
// follow `env`'s clock; each retry is logged in its log.
UpdateResult download_phase(Env& env, const std::string& base_url, const EntryRefs& entries,
                            const Path& staging_dir, const Agent& agent, size_t max_workers,
                            const std::atomic<bool>& cancel, ProgressChannel& channel,
                            const DownloadHooks& hooks = DownloadHooks::real(),
                            StagedObjects* staged = nullptr);

// "<base without trailing '/'>/objects/<first two digits>/<digest>".
std::string object_url(const std::string& base_url, const std::string& digest);

// The job range over the size-sorted unique list: even workers take from the large end, odd
// workers from the small end, so big transfers start at once while small ones drain quickly.
class JobRange {
 public:
  explicit JobRange(size_t count) : back_(count) {}
  std::optional<size_t> take_job_from_ends(size_t worker_index);

 private:
  std::mutex mutex_;
  size_t front_ = 0;  // guarded by mutex_
  size_t back_;       // guarded by mutex_
};

// Shared by all download jobs; read-only apart from the counters, the current file and each
// job's own slot of `staged`.
struct DownloadContext {
  // The first entry of each digest in the list given to download_phase (its entries outlive the
  // context), sorted largest first.
  std::vector<const FileEntry*> unique;
  std::vector<KeptFiles> kept;       // by job index; empty: the scan kept nothing
  std::vector<StagedStatus> staged;  // by job index, written by the job's worker alone
  std::vector<size_t> first_seen;    // by job index: the rank of its digest's first occurrence
  std::string base_url;
  Path staging_dir;
  const Agent* agent = nullptr;
  Env* env = nullptr;
  std::atomic<uint64_t> done_bytes{0};
  std::atomic<uint64_t> done_files{0};
  std::atomic<bool> stop{false};
  const std::atomic<bool>* cancel = nullptr;
  const DownloadHooks* hooks = nullptr;

  std::mutex current_file_mutex;
  std::string current_file;  // guarded by current_file_mutex

  bool is_cancelled() const { return is_cancelled_or_stopped(stop, *cancel); }
};

// Fetches, verifies and stages one object, with up to five attempts.
UpdateResult download_object(DownloadContext& ctx, size_t job_index);

// The pool's tick: refreshes the progress record from the counters, keeps a 5-second window of
// (instant on the context's clock, doneBytes) samples for the speed, and sends the record.
class DownloadTick {
 public:
  DownloadTick(DownloadContext& ctx, UpdateProgress record, ProgressSink sink)
      : ctx_(ctx), record_(std::move(record)), sink_(std::move(sink)) {}
  void operator()();

 private:
  DownloadContext& ctx_;
  UpdateProgress record_;
  ProgressSink sink_;
  std::deque<std::pair<Env::TimePoint, uint64_t>> window_;
};

}  // namespace nimbra
