#include "updater/file_check.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/file_system.h"
#include "common/saturating.h"
#include "updater/hash_file.h"
#include "updater/patch_paths.h"
#include "updater/worker_pool.h"

namespace nimbra {
namespace {

constexpr size_t kMaxWorkers = 32;

// Status reads of files inside the game folder, relative to descriptors: the kernel then walks
// only the file's own name, not the folder's path again for every file. The patch list keeps a
// folder's files together, so the descriptor of the last parent folder serves most reads
// (measured over 100,000 files in folders of 500: about a third less time than reads relative
// to the game folder, which were in turn about half the time of stat() on absolute paths).
class FolderStat {
 public:
  explicit FolderStat(const Path& dir)
      : dir_(dir), root_fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderStat() {
    close_parent();
    if (root_fd_ >= 0) ::close(root_fd_);
  }
  FolderStat(const FolderStat&) = delete;
  FolderStat& operator=(const FolderStat&) = delete;

  // Status of the file at `rel` (a safe relative path, '/' separated): folders on the way are
  // followed when they are links, the file's own entry is not (a link in a file's place is not
  // the game's file and so is written over).
  std::optional<struct stat> stat(const std::string& rel) {
    if (root_fd_ < 0 || rel.empty()) return lstat_path(dir_.join(rel));
    const size_t slash = rel.rfind('/');
    int at = root_fd_;
    const char* name = rel.c_str();
    if (slash != std::string::npos && slash > 0) {
      const std::string_view parent = std::string_view(rel).substr(0, slash);
      if (parent != parent_) {
        close_parent();
        parent_.assign(parent);
        // A folder that cannot be opened (missing, not a folder) is remembered as such; its
        // files are then read relative to the game folder, which gives their own error.
        parent_fd_ = ::openat(root_fd_, parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      }
      if (parent_fd_ >= 0) {
        at = parent_fd_;
        name += slash + 1;
      }
    }
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
  }

 private:
  void close_parent() {
    if (parent_fd_ >= 0) ::close(parent_fd_);
    parent_fd_ = -1;
  }

  const Path& dir_;
  int root_fd_;
  std::string parent_;  // relative to the game folder; empty before the first nested file
  int parent_fd_ = -1;
};

// Reads the statuses of entries [begin, end) into `seen` (only for a regular file of the listed
// size); answers the first entry whose path is unsafe, where it stops.
std::optional<size_t> read_statuses(const Path& dir, const std::vector<FileEntry>& files,
                                    size_t begin, size_t end,
                                    std::vector<std::optional<struct stat>>& seen) {
  FolderStat game_files(dir);
  // A safe path joined to the folder always lies inside it, so the safety test alone decides
  // what resolve_target would; the relative spelling is built in one reused buffer.
  std::string rel;
  for (size_t i = begin; i < end; ++i) {
    const FileEntry& entry = files[i];
    if (!is_safe_relative_path(entry.path)) return i;
    rel.assign(entry.path);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto st = game_files.stat(rel);
    if (st && (!S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) != entry.size)) {
      st.reset();
    }
    seen[i] = st;
  }
  return std::nullopt;
}

// Entries per status-reading thread, at least: below this a thread costs more than it saves.
constexpr size_t kStatusesPerThread = 4096;
constexpr size_t kMaxStatusThreads = 4;

}  // namespace

size_t check_worker_limit() {
  cpu_set_t set;
  size_t processors = 4;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    processors = static_cast<size_t>(CPU_COUNT(&set));
  }
  return std::min(processors, kMaxWorkers);
}

FileCheck::FileCheck(std::vector<CheckItem> items, size_t total_entries,
                     const std::atomic<bool>& cancel, ProgressSink sink)
    : items_(std::move(items)), cancel_(cancel), sink_(std::move(sink)) {
  progress_.stage = ProgressStage::Checking;
  for (const auto& item : items_) {
    progress_.total_bytes = saturating_add(progress_.total_bytes, item.entry->size);
  }
  progress_.total_files = total_entries;
  settled_ = total_entries - items_.size();
  digests_.reserve(items_.size());
}

std::optional<size_t> FileCheck::next_job_index(size_t /*worker_index*/) {
  size_t index = next_index_.fetch_add(1, std::memory_order_relaxed);
  if (index < items_.size()) return index;
  return std::nullopt;
}

Result<void, UpdateError> FileCheck::check_file_job(size_t job_index) {
  const CheckItem& item = items_[job_index];
  auto digest = hash_file(item.target, hashed_bytes_,
                          [this] { return is_cancelled_or_stopped(stop_, cancel_); });
  if (digest) {
    {
      std::lock_guard lock(digests_mutex_);
      digests_.emplace_back(job_index, std::move(digest).value());
    }
    files_hashed_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  // A read that failed because the pool or the user stopped the run is a
  // cancellation, whatever the read's own error says.
  if (is_cancelled_or_stopped(stop_, cancel_)) return Err{UpdateError::cancelled()};
  if (digest.error().is_not_found()) {
    // Vanished since its status was read: counted as done here, downloaded
    // after the merge.
    files_hashed_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  return Err{UpdateError::io_at(item.entry->path, std::move(digest).error())};
}

void FileCheck::check_tick() {
  progress_.done_bytes = hashed_bytes_.load(std::memory_order_relaxed);
  progress_.done_files = files_hashed_.load(std::memory_order_relaxed) + settled_;
  sink_(progress_);
}

std::vector<std::optional<std::string>> FileCheck::take_digests() {
  std::vector<std::optional<std::string>> by_index(items_.size());
  std::lock_guard lock(digests_mutex_);
  for (auto& [index, digest] : digests_) by_index[index] = std::move(digest);
  digests_.clear();
  return by_index;
}

Result<SettledEntries, UpdateError> settle_entries(const Path& dir, const Manifest& manifest,
                                                   const HashCache& cache, bool repair) {
  // Two passes: the status reads first, then the cache look-ups. Interleaved, every look-up
  // waited for memory that the system call before it had pushed out of the processor's caches;
  // in a loop of their own the look-ups overlap (measured over 100,000 files: about a third
  // less time for the whole check).
  // Only the statuses are kept between the passes: the few targets that are hashed are
  // resolved again, rather than holding one path per entry until the run ends. A long list is
  // read by a few threads, each over a contiguous part (so that the files of one folder still
  // share its descriptor): the reads are nearly all time spent in the kernel's name look-up,
  // which runs in parallel.
  const std::vector<FileEntry>& files = manifest.files;
  std::vector<std::optional<struct stat>> seen(files.size());
  const size_t parts = std::clamp<size_t>(files.size() / kStatusesPerThread, 1,
                                          std::min(kMaxStatusThreads, check_worker_limit()));
  std::vector<std::optional<size_t>> unsafe_at(parts);
  {
    const auto part_begin = [&](size_t k) { return files.size() * k / parts; };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < parts; ++k) {
      const auto read_part = [&, k] {
        unsafe_at[k] = read_statuses(dir, files, part_begin(k), part_begin(k + 1), seen);
      };
      try {
        helpers.emplace_back(read_part);
      } catch (const std::system_error&) {
        read_part();  // no thread to be had: read the part here
      }
    }
    unsafe_at[0] = read_statuses(dir, files, 0, part_begin(1), seen);
    for (std::thread& t : helpers) t.join();
  }
  // The parts are in list order: the first part that met an unsafe path holds the first one.
  for (const auto& at : unsafe_at) {
    if (at) return Err{UpdateError::unsafe_path(files[*at].path)};
  }

  SettledEntries out;
  for (size_t i = 0; i < seen.size(); ++i) {
    const FileEntry& entry = manifest.files[i];
    if (!seen[i]) {
      out.downloads.push_back(&entry);
      continue;
    }
    const struct stat& st = *seen[i];
    if (!repair) {
      auto cached = cache.files.find(entry.path);
      const uint64_t mtime = mtime_nanos(st);
      if (cached != cache.files.end() && mtime != 0 &&
          cached->second.size == static_cast<uint64_t>(st.st_size) &&
          cached->second.mtime == mtime) {
        // Unchanged since it was last hashed: the cached digest decides without a read.
        if (cached->second.sha256 != entry.sha256) out.downloads.push_back(&entry);
        continue;
      }
    }
    auto target = resolve_target(dir, entry.path);  // succeeded in the first pass
    if (!target) return Err{std::move(target).error()};
    out.to_hash.push_back(CheckItem{std::move(target).value(), &entry, st});
  }
  return out;
}

Result<EntryRefs, UpdateError> check_files(Env& env, const Path& dir, const Manifest& manifest,
                                           HashCache& cache, bool repair,
                                           const std::atomic<bool>& cancel, ProgressSink sink) {
  auto settled = settle_entries(dir, manifest, cache, repair);
  if (!settled) return Err{std::move(settled).error()};
  EntryRefs downloads = std::move(settled->downloads);

  FileCheck check(std::move(settled->to_hash), manifest.files.size(), cancel, std::move(sink));
  auto pooled = run_workers(
      env, check.items().size(), check_worker_limit(), check.stop_flag(),
      [&](size_t worker) { return check.next_job_index(worker); },
      [&](size_t index) { return check.check_file_job(index); }, [&] { check.check_tick(); });
  if (!pooled) return Err{std::move(pooled).error()};
  if (cancel.load(std::memory_order_acquire)) return Err{UpdateError::cancelled()};

  auto digests = check.take_digests();
  const auto& items = check.items();
  for (size_t i = 0; i < items.size(); ++i) {
    const FileEntry& entry = *items[i].entry;
    if (!digests[i]) {
      downloads.push_back(&entry);
      continue;
    }
    const bool differs = *digests[i] != entry.sha256;
    // Recorded also when wrong, so an unchanged wrong file is not read again next time.
    update_cache_entry(cache, entry.path, items[i].status, std::move(*digests[i]));
    if (differs) downloads.push_back(&entry);
  }
  return downloads;
}

}  // namespace nimbra
