#include "updater/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "common/file_system.h"
#include "common/log.h"
#include "common/saturating.h"
#include "updater/retry.h"

namespace nimbra {

namespace {

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr auto kSpeedWindow = std::chrono::seconds(5);
constexpr auto kMinSpeedSpan = std::chrono::milliseconds(500);

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keeps what an earlier run left that is still usable: a complete object of exactly its size,
// or a part file no longer than it. Everything else goes. Answers the bytes kept.
Result<uint64_t, IoError> scan_staging(const Path& staging,
                                       const std::unordered_map<std::string, uint64_t>& wanted) {
  // Never through a link: what a link names lies outside the game folder.
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err{IoError::last_os_error()};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    IoError e = IoError::last_os_error();
    ::close(fd);
    return Err{e};
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  ::closedir(d);
  if (code != 0) return Err{IoError::from_errno(code)};

  uint64_t present = 0;
  for (const std::string& name : names) {
    std::string text = utf8_lossy(name);
    bool partial = ends_with(text, ".part");
    std::string stem = partial ? text.substr(0, text.size() - 5) : text;
    Path entry = staging.join(name);
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) return Err{IoError::last_os_error()};
    auto it = wanted.find(stem);
    if (it != wanted.end() && S_ISREG(st.st_mode)) {
      uint64_t len = static_cast<uint64_t>(st.st_size);
      if (len == it->second || (partial && len < it->second)) {
        present += len;
        continue;
      }
    }
    if (auto r = remove_all(entry); !r.ok()) return Err{r.error()};
  }
  return present;
}

// The staging folder as a real folder of the game folder: an entry of its name that is a link
// (to a folder or anything else) or no folder at all is removed itself, never what it names.
IoResult prepare_staging(const Path& staging) {
  if (std::optional<struct stat> st = lstat_path(staging); st && !S_ISDIR(st->st_mode)) {
    if (::unlink(staging.c_str()) != 0) return Err{IoError::last_os_error()};
  }
  return create_dir_all(staging);
}

// An object's failure, before it is turned into the error the pool sees: file errors carry no
// path yet.
struct ObjectError {
  std::optional<UpdateError> error;
  std::optional<IoError> file;
  bool retryable = false;
};

ObjectError file_failure(IoError e) {
  return {std::nullopt, std::move(e), false};
}
ObjectError final_failure(UpdateError e) {
  return {std::move(e), std::nullopt, false};
}
ObjectError retry_failure(UpdateError e) {
  return {std::move(e), std::nullopt, true};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

IoResult write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Err{IoError::last_os_error()};
    if (w == 0) return Err{IoError::custom("failed to write whole buffer", EIO)};
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// One attempt at an object: transfer what the part file lacks, then verify. Success leaves the
// verified object under its digest name.
std::optional<ObjectError> attempt_object(DownloadContext& ctx, const FileEntry& entry,
                                          const Path& part, const Path& staged,
                                          const std::string& url, std::vector<char>& buf) {
  if (ctx.is_cancelled()) return final_failure(UpdateError::cancelled());
  std::optional<struct stat> part_st = stat_path(part);
  uint64_t have = part_st ? static_cast<uint64_t>(part_st->st_size) : 0;

  if (have < entry.size) {
    auto got = http_get(*ctx.agent, url, have);
    if (!got.ok()) {
      UpdateError e = std::move(got).error();
      if (e.is(UpdateError::Kind::Download)) return retry_failure(std::move(e));
      return final_failure(std::move(e));
    }
    HttpResponse response = std::move(got).value();

    int fd;
    if (have > 0 && response.starts_at_offset) {
      fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } else {
      // The server sent the object from its first byte: what the part file held is dropped.
      ctx.done_bytes.fetch_sub(have, std::memory_order_relaxed);
      have = 0;
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd < 0) return file_failure(IoError::last_os_error());
    Fd file(fd);

    // One byte past the promised length is enough to prove an over-long answer wrong. (For a
    // listed size of 2^64 - 1 the extra byte cannot be counted; the limit stays at its maximum.)
    uint64_t limit = entry.size - have;
    if (limit != UINT64_MAX) ++limit;
    // The cancel test comes before every read, the one that finds the limit used up included.
    for (;;) {
      if (ctx.is_cancelled()) return final_failure(UpdateError::cancelled());
      if (limit == 0) break;
      size_t want = static_cast<size_t>(std::min<uint64_t>(limit, buf.size()));
      Result<size_t, std::string> n = response.body.read(buf.data(), want);
      if (!n.ok()) return retry_failure(UpdateError::download(url + ": " + n.error()));
      if (*n == 0) break;
      if (auto w = write_all(file.get(), buf.data(), *n); !w.ok()) return file_failure(w.error());
      ctx.done_bytes.fetch_add(*n, std::memory_order_relaxed);
      limit -= *n;
    }
    if (::fdatasync(file.get()) != 0) return file_failure(IoError::last_os_error());
    if (::close(file.release()) != 0) return file_failure(IoError::last_os_error());
  }

  Result<struct stat, IoError> st = stat_or_error(part);
  if (!st.ok()) return file_failure(st.error());
  uint64_t len = static_cast<uint64_t>(st->st_size);
  if (len == entry.size) {
    std::atomic<uint64_t> unread_counter{0};
    auto digest = hash_file(part, unread_counter, never_cancelled);
    if (!digest.ok()) return file_failure(digest.error());
    if (*digest == entry.sha256) {
      if (::rename(part.c_str(), staged.c_str()) != 0) {
        return file_failure(IoError::last_os_error());
      }
      return std::nullopt;
    }
  }
  if (::unlink(part.c_str()) != 0) return file_failure(IoError::last_os_error());
  ctx.done_bytes.fetch_sub(len, std::memory_order_relaxed);
  if (len == entry.size) return retry_failure(UpdateError::checksum_mismatch(entry.path));
  return retry_failure(UpdateError::size_mismatch(entry.path, len, entry.size));
}

// An object an earlier run left complete counts only once its content is checked: a file of
// the right length under a digest's name is not yet that digest's content. A mismatch is
// removed (and its bytes taken back from doneBytes) so that the object is fetched again.
Result<bool, UpdateError> kept_object_is_verified(DownloadContext& ctx, const FileEntry& entry,
                                                  const Path& staged) {
  std::optional<struct stat> st = lstat_path(staged);
  if (!st || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) != entry.size) {
    return false;
  }
  std::atomic<uint64_t> unread_counter{0};
  auto digest = hash_file(staged, unread_counter, [&ctx] { return ctx.is_cancelled(); });
  if (!digest.ok()) {
    if (ctx.is_cancelled()) return Err{UpdateError::cancelled()};
    return Err{UpdateError::io_at(entry.path, digest.error())};
  }
  if (*digest == entry.sha256) return true;
  if (::unlink(staged.c_str()) != 0) {
    return Err{UpdateError::io_at(entry.path, IoError::last_os_error())};
  }
  ctx.done_bytes.fetch_sub(entry.size, std::memory_order_relaxed);
  return false;
}

UpdateResult fetch_object(DownloadContext& ctx, const FileEntry& entry) {
  const Path staged = ctx.staging_dir.join(entry.sha256);
  Result<bool, UpdateError> kept = kept_object_is_verified(ctx, entry, staged);
  if (!kept.ok()) return Err{std::move(kept).error()};
  if (*kept) return {};
  if (entry.size == 0) {
    if (entry.sha256 != kEmptyDigest) return Err{UpdateError::checksum_mismatch(entry.path)};
    if (auto r = write_whole_file(staged, ""); !r.ok()) {
      return Err{UpdateError::io_at(entry.path, r.error())};
    }
    return {};
  }

  const Path part = ctx.staging_dir.join(entry.sha256 + ".part");
  const std::string url = object_url(ctx.base_url, entry.sha256);
  // The transfer buffer of this worker thread, zero-filled once and reused for every object.
  thread_local std::vector<char> buf(kReadChunk);
  for (uint32_t n = 1;; ++n) {
    std::optional<ObjectError> failed = attempt_object(ctx, entry, part, staged, url, buf);
    if (!failed) return {};
    if (failed->file) return Err{UpdateError::io_at(entry.path, *failed->file)};
    if (!failed->retryable || n >= kObjectAttempts) return Err{std::move(*failed->error)};
    log_line("[updater] " + entry.path + " attempt " + std::to_string(n) +
             " failed: " + failed->error->text());
    UpdateResult waited = ctx.hooks->backoff(n, [&ctx] { return ctx.is_cancelled(); });
    if (!waited.ok()) return waited;
  }
}

}  // namespace

DownloadHooks DownloadHooks::real() {
  return DownloadHooks{
      [](uint32_t n, const CancelTest& is_cancelled) { return retry_backoff(n, is_cancelled); },
      [](const Path& p) { return free_disk_bytes(p); }};
}

std::string object_url(const std::string& base_url, const std::string& digest) {
  std::string_view base(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/objects/" + digest.substr(0, 2) + "/" + digest;
}

void sort_by_size_desc(std::vector<FileEntry>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
}

std::optional<size_t> JobRange::take_job_from_ends(size_t worker_index) {
  std::lock_guard lock(mutex_);
  if (front_ >= back_) return std::nullopt;
  if (worker_index % 2 == 1) return --back_;
  return front_++;
}

UpdateResult download_object(DownloadContext& ctx, size_t job_index) {
  const FileEntry& entry = ctx.unique[job_index];
  {
    std::lock_guard lock(ctx.current_file_mutex);
    ctx.current_file = entry.path;
  }
  UpdateResult r = fetch_object(ctx, entry);
  if (r.ok()) ctx.done_files.fetch_add(1, std::memory_order_relaxed);
  return r;
}

void DownloadTick::operator()() {
  tick_at(std::chrono::steady_clock::now());
}

void DownloadTick::tick_at(std::chrono::steady_clock::time_point now) {
  uint64_t done = ctx_.done_bytes.load(std::memory_order_relaxed);
  record_.done_bytes = done;
  record_.done_files = ctx_.done_files.load(std::memory_order_relaxed);
  {
    std::lock_guard lock(ctx_.current_file_mutex);
    record_.file = ctx_.current_file;
  }
  window_.emplace_back(now, done);
  while (window_.size() > 2 && now - window_.front().first > kSpeedWindow) window_.pop_front();
  auto span = now - window_.front().first;
  if (span > kMinSpeedSpan) {
    uint64_t oldest = window_.front().second;
    double gained = done > oldest ? static_cast<double>(done - oldest) : 0.0;
    record_.bytes_per_sec = gained / std::chrono::duration<double>(span).count();
  } else {
    record_.bytes_per_sec = 0.0;
  }
  sink_(record_);
}

UpdateResult download_phase(const std::string& base_url, const std::vector<FileEntry>& entries,
                            const Path& staging_dir, const Agent& agent, size_t max_workers,
                            const std::atomic<bool>& cancel, ProgressChannel& channel,
                            const DownloadHooks& hooks) {
  DownloadContext ctx;
  // The sizes come from the list as it is: sums that do not fit saturate, and a need that
  // does not fit is more than any disk holds.
  uint64_t duplicate_bytes = 0;
  {
    std::unordered_map<std::string, bool> seen;
    seen.reserve(entries.size());
    for (const FileEntry& e : entries) {
      if (seen.try_emplace(e.sha256, true).second) {
        ctx.unique.push_back(e);
      } else {
        duplicate_bytes = saturating_add(duplicate_bytes, e.size);
      }
    }
  }

  if (auto r = prepare_staging(staging_dir); !r.ok()) return Err{UpdateError::io(r.error())};

  std::unordered_map<std::string, uint64_t> wanted;
  wanted.reserve(ctx.unique.size());
  uint64_t unique_bytes = 0;
  for (const FileEntry& e : ctx.unique) {
    wanted.emplace(e.sha256, e.size);
    unique_bytes = saturating_add(unique_bytes, e.size);
  }

  Result<uint64_t, IoError> present = scan_staging(staging_dir, wanted);
  if (!present.ok()) return Err{UpdateError::io(present.error())};

  if (std::optional<uint64_t> free = hooks.free_space(staging_dir)) {
    // The kept bytes belong to distinct wanted objects, so they never exceed unique_bytes.
    const uint64_t need = saturating_add(unique_bytes - *present, duplicate_bytes);
    if (need == UINT64_MAX || *free < saturating_add(need, kSpaceMargin)) {
      return Err{UpdateError::no_space(need, *free)};
    }
  }

  sort_by_size_desc(ctx.unique);
  ctx.base_url = base_url;
  ctx.staging_dir = staging_dir;
  ctx.agent = &agent;
  ctx.cancel = &cancel;
  ctx.hooks = &hooks;
  ctx.done_bytes = *present;

  UpdateProgress record;
  record.stage = ProgressStage::Downloading;
  record.total_bytes = unique_bytes;
  record.total_files = ctx.unique.size();
  DownloadTick tick(ctx, std::move(record), forward_progress(channel));
  JobRange range(ctx.unique.size());

  UpdateResult pooled = run_workers(
      ctx.unique.size(), max_workers, ctx.stop,
      [&range](size_t worker) { return range.take_job_from_ends(worker); },
      [&ctx](size_t job) { return download_object(ctx, job); }, [&tick] { tick(); });

  if (cancel.load(std::memory_order_acquire)) return Err{UpdateError::cancelled()};
  return pooled;
}

}  // namespace nimbra
