#include "updater/download.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "common/file_system.h"
#include "common/saturating.h"
#include "updater/hash_cache.h"
#include "updater/retry.h"

namespace nimbra {

namespace {

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr auto kSpeedWindow = std::chrono::seconds(5);
constexpr auto kMinSpeedSpan = std::chrono::milliseconds(500);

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
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

IoResult write_all_at(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Err{IoError::last_os_error()};
    if (w == 0) return Err{IoError::custom("failed to write whole buffer", EIO)};
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return {};
}

// The part file of one object, held open across its attempts: its length is known from our own
// writes, and the verification reads it through the same descriptor.
struct PartFile {
  Fd fd{-1};
  uint64_t have = 0;
};

// Creates `path` exclusively, so that nothing another process placed under the name is ever
// written: a name that exists is removed (the name itself) and the creation tried once more.
Result<Fd, IoError> create_exclusive(const Path& path, int flags) {
  for (int tries = 0;; ++tries) {
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Fd(fd);
    if (errno != EEXIST || tries > 0) return Err{IoError::last_os_error()};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err{IoError::last_os_error()};
  }
}

// Opens the part file the staging scan kept, if it is still ours; anything else under its name
// is removed. Answers the bytes it holds (0 when there is none).
Result<PartFile, IoError> open_kept_part(const Path& part) {
  int fd = ::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) {
      if (errno == ELOOP && ::unlink(part.c_str()) != 0) return Err{IoError::last_os_error()};
      return PartFile{};
    }
    return Err{IoError::last_os_error()};
  }
  Fd file(fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Err{IoError::last_os_error()};
  if (!is_own_staging_file(st)) {
    if (::unlink(part.c_str()) != 0) return Err{IoError::last_os_error()};
    return PartFile{};
  }
  PartFile p;
  p.have = static_cast<uint64_t>(st.st_size);
  p.fd = std::move(file);
  return p;
}

// One attempt at an object: transfer what the part file lacks, then verify. Success leaves the
// verified object under its digest name and its status in `out`.
std::optional<ObjectError> attempt_object(DownloadContext& ctx, const FileEntry& entry,
                                          const Path& part, const Path& staged,
                                          const std::string& url, std::vector<char>& buf,
                                          PartFile& pf, StagedStatus& out) {
  if (ctx.is_cancelled()) return final_failure(UpdateError::cancelled());

  if (pf.have < entry.size || !pf.fd.is_open()) {
    const uint64_t offset = pf.fd.is_open() ? pf.have : 0;
    auto got = http_get(*ctx.agent, url, offset);
    if (!got.ok()) {
      UpdateError e = std::move(got).error();
      if (e.is(UpdateError::Kind::Download)) return retry_failure(std::move(e));
      return final_failure(std::move(e));
    }
    HttpResponse response = std::move(got).value();

    if (!(offset > 0 && response.starts_at_offset)) {
      // The server sent the object from its first byte: what the part file held is dropped.
      ctx.done_bytes.fetch_sub(pf.have, std::memory_order_relaxed);
      if (pf.fd.is_open() && pf.have > 0 && ::ftruncate(pf.fd.get(), 0) != 0) {
        return file_failure(IoError::last_os_error());
      }
      pf.have = 0;
      if (!pf.fd.is_open()) {
        Result<Fd, IoError> made = create_exclusive(part, O_RDWR);
        if (!made.ok()) return file_failure(made.error());
        pf.fd = std::move(made).value();
      }
    }
    const int fd = pf.fd.get();

    // One byte past the promised length is enough to prove an over-long answer wrong. (For a
    // listed size of 2^64 - 1 the extra byte cannot be counted; the limit stays at its maximum.)
    uint64_t limit = entry.size - pf.have;
    if (limit != UINT64_MAX) ++limit;
    // The cancel test comes before every read, the one that finds the limit used up included.
    for (;;) {
      if (ctx.is_cancelled()) return final_failure(UpdateError::cancelled());
      if (limit == 0) break;
      size_t want = static_cast<size_t>(std::min<uint64_t>(limit, buf.size()));
      Result<size_t, std::string> n = response.body.read(buf.data(), want);
      if (!n.ok()) return retry_failure(UpdateError::download(url + ": " + n.error()));
      if (*n == 0) break;
      if (auto w = write_all_at(fd, buf.data(), *n, pf.have); !w.ok()) {
        return file_failure(w.error());
      }
      pf.have += *n;
      ctx.done_bytes.fetch_add(*n, std::memory_order_relaxed);
      limit -= *n;
    }
    if (::fdatasync(fd) != 0) return file_failure(IoError::last_os_error());
  }

  // The part file is ours alone, so its length is what was written to it.
  const uint64_t len = pf.have;
  if (len == entry.size) {
    std::atomic<uint64_t> unread_counter{0};
    auto digest =
        hash_open_file(pf.fd.get(), len, unread_counter, never_cancelled, buf.data(), buf.size());
    if (!digest.ok()) return file_failure(digest.error());
    if (*digest == entry.sha256) {
      struct stat st;
      if (::fstat(pf.fd.get(), &st) != 0) return file_failure(IoError::last_os_error());
      if (::rename(part.c_str(), staged.c_str()) != 0) {
        return file_failure(IoError::last_os_error());
      }
      if (::close(pf.fd.release()) != 0) return file_failure(IoError::last_os_error());
      out = StagedStatus{static_cast<uint64_t>(st.st_size), mtime_nanos(st)};
      return std::nullopt;
    }
  }
  if (::unlink(part.c_str()) != 0) return file_failure(IoError::last_os_error());
  pf.fd = Fd(-1);
  pf.have = 0;
  ctx.done_bytes.fetch_sub(len, std::memory_order_relaxed);
  if (len == entry.size) return retry_failure(UpdateError::checksum_mismatch(entry.path));
  return retry_failure(UpdateError::size_mismatch(entry.path, len, entry.size));
}

// An object an earlier run left complete counts only once its content is checked: a file of
// the right length under a digest's name is not yet that digest's content. A mismatch, or a file
// that is no longer ours, is removed (and its bytes taken back from doneBytes) so that the
// object is fetched again.
Result<bool, UpdateError> kept_object_is_verified(DownloadContext& ctx, const FileEntry& entry,
                                                  const Path& staged, std::vector<char>& buf,
                                                  StagedStatus& out) {
  auto drop = [&]() -> Result<bool, UpdateError> {
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
      return Err{UpdateError::io_at(entry.path, IoError::last_os_error())};
    }
    ctx.done_bytes.fetch_sub(entry.size, std::memory_order_relaxed);
    return false;
  };
  int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return drop();
  Fd file(fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !is_own_staging_file(st) ||
      static_cast<uint64_t>(st.st_size) != entry.size) {
    return drop();
  }
  std::atomic<uint64_t> unread_counter{0};
  auto digest = hash_open_file(
      file.get(), entry.size, unread_counter, [&ctx] { return ctx.is_cancelled(); }, buf.data(),
      buf.size());
  if (!digest.ok()) {
    if (ctx.is_cancelled()) return Err{UpdateError::cancelled()};
    return Err{UpdateError::io_at(entry.path, digest.error())};
  }
  if (*digest != entry.sha256) return drop();
  out = StagedStatus{entry.size, mtime_nanos(st)};
  return true;
}

UpdateResult fetch_object(DownloadContext& ctx, size_t job_index) {
  const FileEntry& entry = *ctx.unique[job_index];
  const KeptFiles kept = ctx.kept.empty() ? KeptFiles{} : ctx.kept[job_index];
  StagedStatus& out = ctx.staged[job_index];
  const Path staged = ctx.staging_dir.join(entry.sha256);
  // The transfer buffer of this worker thread, reused for every object and for its
  // verification: grown (zero-filled) to what the largest object so far needs, at most 256 KiB,
  // so that 32 workers on small objects hold little memory.
  thread_local std::vector<char> buf;
  const size_t need = static_cast<size_t>(std::min<uint64_t>(entry.size, kReadChunk - 1) + 1);
  if (buf.size() < need) buf.resize(need);

  // Only what the staging scan kept can be there: any other name is created afresh.
  if (kept.complete) {
    Result<bool, UpdateError> verified = kept_object_is_verified(ctx, entry, staged, buf, out);
    if (!verified.ok()) return Err{std::move(verified).error()};
    if (*verified) return {};
  }
  if (entry.size == 0) {
    if (entry.sha256 != kEmptyDigest) return Err{UpdateError::checksum_mismatch(entry.path)};
    Result<Fd, IoError> made = create_exclusive(staged, O_WRONLY);
    struct stat st;
    if (!made.ok()) return Err{UpdateError::io_at(entry.path, made.error())};
    if (::fstat(made->get(), &st) != 0) {
      return Err{UpdateError::io_at(entry.path, IoError::last_os_error())};
    }
    out = StagedStatus{0, mtime_nanos(st)};
    return {};
  }

  const Path part = ctx.staging_dir.join(entry.sha256 + ".part");
  const std::string url = object_url(ctx.base_url, entry.sha256);
  PartFile pf;
  if (kept.partial) {
    Result<PartFile, IoError> opened = open_kept_part(part);
    if (!opened.ok()) return Err{UpdateError::io_at(entry.path, opened.error())};
    pf = std::move(opened).value();
    // The scan counted the length it saw; what counts now is what the file holds.
    ctx.done_bytes.fetch_sub(kept.part_length, std::memory_order_relaxed);
    ctx.done_bytes.fetch_add(pf.have, std::memory_order_relaxed);
  }
  for (uint32_t n = 1;; ++n) {
    std::optional<ObjectError> failed = attempt_object(ctx, entry, part, staged, url, buf, pf, out);
    if (!failed) return {};
    if (failed->file) return Err{UpdateError::io_at(entry.path, *failed->file)};
    if (!failed->retryable || n >= kObjectAttempts) return Err{std::move(*failed->error)};
    ctx.env->log("[updater] " + entry.path + " attempt " + std::to_string(n) +
                 " failed: " + failed->error->text());
    UpdateResult waited = retry_backoff(*ctx.env, n, [&ctx] { return ctx.is_cancelled(); });
    if (!waited.ok()) return waited;
  }
}

}  // namespace

DownloadHooks DownloadHooks::real() {
  return DownloadHooks{[](const Path& p) { return free_disk_bytes(p); }};
}

std::string object_url(const std::string& base_url, const std::string& digest) {
  std::string_view base(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/objects/" + digest.substr(0, 2) + "/" + digest;
}

std::optional<size_t> JobRange::take_job_from_ends(size_t worker_index) {
  std::lock_guard lock(mutex_);
  if (front_ >= back_) return std::nullopt;
  if (worker_index % 2 == 1) return --back_;
  return front_++;
}

UpdateResult download_object(DownloadContext& ctx, size_t job_index) {
  const FileEntry& entry = *ctx.unique[job_index];
  {
    std::lock_guard lock(ctx.current_file_mutex);
    ctx.current_file = entry.path;
  }
  UpdateResult r = fetch_object(ctx, job_index);
  if (r.ok()) ctx.done_files.fetch_add(1, std::memory_order_relaxed);
  return r;
}

void DownloadTick::operator()() {
  const Env::TimePoint now = ctx_.env->now();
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

UpdateResult download_phase(Env& env, const std::string& base_url, const EntryRefs& entries,
                            const Path& staging_dir, const Agent& agent, size_t max_workers,
                            const std::atomic<bool>& cancel, ProgressChannel& channel,
                            const DownloadHooks& hooks, StagedObjects* staged) {
  DownloadContext ctx;
  // The sizes come from the list as it is: sums that do not fit saturate, and a need that
  // does not fit is more than any disk holds.
  uint64_t duplicate_bytes = 0;
  {
    std::unordered_map<std::string_view, bool> seen;
    seen.reserve(entries.size());
    for (const FileEntry* e : entries) {
      if (seen.try_emplace(e->sha256, true).second) {
        ctx.unique.push_back(e);
      } else {
        duplicate_bytes = saturating_add(duplicate_bytes, e->size);
      }
    }
  }

  Result<bool, IoError> prepared = prepare_staging(staging_dir);
  if (!prepared) return Err{UpdateError::io(prepared.error())};
  // A run that fails before it has staged a byte (refused for space, or every transfer failed or
  // was cancelled before its first byte) leaves no staging folder that it made: one would make
  // the game folder count as holding the game at the next start, and that start would go
  // straight into a run failing the same way. A staging folder that was there before stays, with
  // what the scan kept of it, and so does one that holds a byte of an object.
  const bool made_staging = *prepared;
  auto failed = [&](UpdateError error) -> UpdateResult {
    if (made_staging) remove_if_nothing_staged(staging_dir);
    return Err{std::move(error)};
  };

  // Sorted before the scan, so that what the scan keeps is recorded by job index.
  {
    // Largest first, equal sizes in list order; each job remembers its first-occurrence rank.
    std::vector<size_t> order(ctx.unique.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&ctx](size_t a, size_t b) {
      return ctx.unique[a]->size > ctx.unique[b]->size;
    });
    std::vector<const FileEntry*> sorted(order.size());
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = ctx.unique[order[i]];
    ctx.unique = std::move(sorted);
    ctx.first_seen = std::move(order);
  }
  uint64_t unique_bytes = 0;
  for (const FileEntry* e : ctx.unique) unique_bytes = saturating_add(unique_bytes, e->size);

  Result<StagingScan, IoError> scan = scan_staging(staging_dir, ctx.unique);
  if (!scan.ok()) return failed(UpdateError::io(scan.error()));
  const uint64_t present = scan->kept_bytes;
  ctx.kept = std::move(scan->kept);

  if (std::optional<uint64_t> free = hooks.free_space(staging_dir)) {
    // The kept bytes belong to distinct wanted objects, so they never exceed unique_bytes.
    const uint64_t need = saturating_add(unique_bytes - present, duplicate_bytes);
    if (need == UINT64_MAX || *free < saturating_add(need, kSpaceMargin)) {
      return failed(UpdateError::no_space(need, *free));
    }
  }

  ctx.base_url = base_url;
  ctx.staging_dir = staging_dir;
  ctx.agent = &agent;
  ctx.env = &env;
  ctx.cancel = &cancel;
  ctx.hooks = &hooks;
  ctx.done_bytes = present;
  ctx.staged.resize(ctx.unique.size());

  UpdateProgress record;
  record.stage = ProgressStage::Downloading;
  record.total_bytes = unique_bytes;
  record.total_files = ctx.unique.size();
  DownloadTick tick(ctx, std::move(record), forward_progress(channel));
  JobRange range(ctx.unique.size());

  UpdateResult pooled = run_workers(
      env, ctx.unique.size(), max_workers, ctx.stop,
      [&range](size_t worker) { return range.take_job_from_ends(worker); },
      [&ctx](size_t job) { return download_object(ctx, job); }, [&tick] { tick(); });

  // The downloads are the run's last requests: the pool's connections and their buffers go.
  // The pool's threads have ended, leaving what they freed in their own malloc arenas; handing
  // those pages back keeps the install (which grows the hash cache) from adding to them.
  close_idle_connections(agent);
  ::malloc_trim(0);
  if (cancel.load(std::memory_order_acquire)) return failed(UpdateError::cancelled());
  if (!pooled.ok()) return failed(std::move(pooled.error()));
  if (staged) {
    staged->assign(ctx.unique.size(), StagedStatus{});
    for (size_t i = 0; i < ctx.unique.size(); ++i) (*staged)[ctx.first_seen[i]] = ctx.staged[i];
  }
  return {};
}

}  // namespace nimbra
