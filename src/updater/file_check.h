// The file check of an update run: which listed files are already in place. The size and the
// hash cache settle most files from one status read each; the rest are hashed on a worker pool,
// and their digests are recorded in the hash cache.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/path.h"
#include "common/result.h"
#include "updater/hash_cache.h"
#include "updater/manifest_format.h"
#include "updater/progress.h"
#include "updater/update_error.h"

namespace nimbra {

// The whole check: settle_entries, then the hashing of what it left on a FileCheck pool (its
// "checking" messages go to `sink`), each digest recorded in `cache`, a wrong one too. Answers
// the entries to download (into `manifest`, which must outlive the answer): those settle_entries
// found, then the hashed files that vanished or differ, in check-list order. Fails with the first
// error of either step, or Cancelled when `cancel` was raised; `cache` is then left as it was. A
// pool's abnormal end (an exception out of a worker) propagates as an exception. The pool ticks
// on `env`'s clock.
Result<EntryRefs, UpdateError> check_files(Env& env, const Path& dir, const Manifest& manifest,
                                           HashCache& cache, bool repair,
                                           const std::atomic<bool>& cancel, ProgressSink sink);

// One file that the size and the cache could not settle.
struct CheckItem {
  Path target;
  const FileEntry* entry;
  struct stat status;
};

// What the per-entry check decided without hashing: the entries to download (missing, not a
// regular file, of another size, or cached as unchanged with another digest), and the files
// that must be hashed, both in patch-list order.
struct SettledEntries {
  EntryRefs downloads;             // into the manifest
  std::vector<CheckItem> to_hash;  // entries point into the manifest
};

// One status read per listed file (following links) and the cache rule: a record settles a
// file only when its size and modification time (known, not before 1970) match and `repair`
// is off. Fails with the first entry whose path cannot be placed in `dir`.
Result<SettledEntries, UpdateError> settle_entries(const Path& dir, const Manifest& manifest,
                                                   const HashCache& cache, bool repair);

// The hashing of the check list, shared between the run's thread, the hash
// workers and the tick.
class FileCheck {
 public:
  FileCheck(std::vector<CheckItem> items, size_t total_entries, const std::atomic<bool>& cancel,
            ProgressSink sink);

  // The pool's three pieces.
  std::optional<size_t> next_job_index(size_t worker_index);
  Result<void, UpdateError> check_file_job(size_t job_index);
  void check_tick();

  std::atomic<bool>& stop_flag() { return stop_; }
  const std::vector<CheckItem>& items() const { return items_; }
  // The digests by check-list index, nothing for a file that vanished before it
  // was hashed. Call after the pool has ended.
  std::vector<std::optional<std::string>> take_digests();

 private:
  std::vector<CheckItem> items_;
  const std::atomic<bool>& cancel_;
  ProgressSink sink_;
  UpdateProgress progress_;  // the tick's message; only the tick's thread touches it
  uint64_t settled_;

  std::atomic<uint64_t> hashed_bytes_{0};
  std::atomic<uint64_t> files_hashed_{0};
  std::atomic<size_t> next_index_{0};
  std::atomic<bool> stop_{false};

  std::mutex digests_mutex_;
  std::vector<std::pair<size_t, std::string>> digests_;  // guarded by digests_mutex_
};

// Workers of the check pool: the processors available to this process (4 when
// unknown), at most 32.
size_t check_worker_limit();

}  // namespace nimbra
