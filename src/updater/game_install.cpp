#include "updater/game_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "common/file_system.h"
#include "common/saturating.h"
#include "updater/patch_paths.h"
#include "updater/progress.h"
#include "updater/staging_scan.h"

namespace nimbra {

namespace {

constexpr auto kMessageInterval = std::chrono::milliseconds(150);

// The entries grouped by digest, groups in the order each digest first occurs and entries in
// input order within a group, as two index arrays (a patch list of 100,000 entries would
// otherwise cost a list and a digest copy per group).
struct InstallGroups {
  std::vector<size_t> entries;  // indexes into the input, group after group
  std::vector<size_t> starts;   // group g is entries[starts[g], starts[g + 1])
  size_t count() const { return starts.size() - 1; }
};

InstallGroups group_by_digest(const EntryRefs& entries) {
  std::vector<size_t> group_of(entries.size());
  std::vector<size_t> sizes;
  {
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      auto [it, inserted] = index.try_emplace(entries[i]->sha256, sizes.size());
      if (inserted) sizes.push_back(0);
      group_of[i] = it->second;
      ++sizes[it->second];
    }
  }
  InstallGroups groups;
  groups.starts.resize(sizes.size() + 1);
  for (size_t g = 0; g < sizes.size(); ++g) groups.starts[g + 1] = groups.starts[g] + sizes[g];
  std::vector<size_t> next(groups.starts.begin(), groups.starts.end() - 1);
  groups.entries.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) groups.entries[next[group_of[i]]++] = i;
  return groups;
}

// An ordinary file copy: the source must be a regular file; the destination is created
// exclusively (a name that exists is an error: it is never written through) and gets the
// source's permission bits and its whole content, flushed to storage before the caller renames
// it into the game folder (like a downloaded object), so that a power loss cannot leave an
// installed copy empty. Answers the copy's status.
Result<struct stat, IoError> copy_file(const Path& from, const Path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Err{IoError::last_os_error()};
  struct stat st;
  if (::fstat(in, &st) != 0) {
    IoError e = IoError::last_os_error();
    ::close(in);
    return Err{e};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return Err{IoError::custom("the source path is not an existing regular file", EINVAL)};
  }
  FileOut out(to, FileOut::CreateNew{st.st_mode & 07777});
  out.append_rest_of(in);
  ::close(in);
  if (IoResult r = out.finish_synced(); !r) return Err{r.error()};
  // The staging folder is the run's own: the name still holds the file just written.
  return lstat_or_error(to);
}

}  // namespace

UpdateError classify_move_error(const std::string& entry_path, IoError error) {
  if (error.is_permission_denied()) return UpdateError::in_use(entry_path);
  return UpdateError::io(std::move(error));
}

UpdateResult move_into_place(const Path& source, const Path& target,
                             const std::string& entry_path) {
  if (::rename(source.c_str(), target.c_str()) == 0) return {};
  IoError first = IoError::last_os_error();
  // The target itself, never what a link names: the rename replaces a link, and a mode change
  // through one would reach a file outside the game folder.
  std::optional<struct stat> st = lstat_path(target);
  if (!first.is_permission_denied() || !st || !S_ISREG(st->st_mode)) {
    return Err{classify_move_error(entry_path, first)};
  }
  // A read-only game file: file systems that map a read-only attribute onto the mode (NTFS and
  // similar mounts) refuse to replace it; give it write permission and try once more.
  Result<struct stat, IoError> again = lstat_or_error(target);
  if (!again.ok()) return Err{UpdateError::io(again.error())};
  if (!S_ISREG(again->st_mode) || (again->st_mode & 0222) != 0) {
    return Err{classify_move_error(entry_path, first)};
  }
  if (::fchmodat(AT_FDCWD, target.c_str(), (again->st_mode & 07777) | 0222, 0) != 0) {
    return Err{UpdateError::io(IoError::last_os_error())};
  }
  if (::rename(source.c_str(), target.c_str()) != 0) {
    return Err{classify_move_error(entry_path, IoError::last_os_error())};
  }
  return {};
}

UpdateResult install_phase(Env& env, const EntryRefs& entries, std::vector<FileEntry>& owner,
                           const Path& game_dir, const Path& staging_dir, HashCache& cache,
                           ProgressChannel& channel, const StagedObjects* staged_status) {
  const InstallGroups groups = group_by_digest(entries);
  const bool statuses_known = staged_status && staged_status->size() == groups.count();

  UpdateProgress progress;
  progress.stage = ProgressStage::Installing;
  for (const FileEntry* e : entries)
    progress.total_bytes = saturating_add(progress.total_bytes, e->size);
  progress.total_files = entries.size();
  auto last_message = env.now();
  (void)send_progress(channel, progress);

  // Built by appending: GCC 12 at -O3 reports "x" + std::string as an overlapping copy.
  std::string copy_suffix = ".";
  copy_suffix += random_name_part();
  copy_suffix += ".copy";
  // Folders this phase has created or found: each is made once, not once per file.
  std::unordered_set<std::string> made_folders;
  for (size_t g = 0; g < groups.count(); ++g) {
    const std::string& digest = entries[groups.entries[groups.starts[g]]]->sha256;
    const Path staged = staging_dir.join(digest);
    const Path copy = staging_dir.join(digest + copy_suffix);
    const StagedStatus* known = statuses_known ? &(*staged_status)[g] : nullptr;
    for (size_t k = groups.starts[g]; k < groups.starts[g + 1]; ++k) {
      const size_t index = groups.entries[k];
      const FileEntry& entry = *entries[index];
      Result<Path, UpdateError> target = resolve_target(game_dir, entry.path);
      if (!target.ok()) return Err{std::move(target).error()};
      if (std::optional<Path> parent = target->parent(); parent && !parent->empty()) {
        if (!made_folders.contains(parent->bytes())) {
          if (auto r = create_dir_all(*parent); !r.ok()) {
            return Err{UpdateError::io_at(entry.path, r.error())};
          }
          made_folders.insert(parent->bytes());
        }
      }
      const bool last_of_group = k + 1 == groups.starts[g + 1];
      std::optional<StagedStatus> status;
      if (!last_of_group) {
        Result<struct stat, IoError> copied = copy_file(staged, copy);
        if (!copied.ok()) return Err{UpdateError::io_at(entry.path, copied.error())};
        status = StagedStatus{static_cast<uint64_t>(copied->st_size), mtime_nanos(*copied)};
      } else if (known) {
        status = *known;
      }
      UpdateResult moved = move_into_place(last_of_group ? staged : copy, *target, entry.path);
      if (!moved.ok()) {
        UpdateError e = std::move(moved).error();
        if (e.is(UpdateError::Kind::Io)) return Err{UpdateError::io_at(entry.path, e.io_error())};
        return Err{std::move(e)};
      }
      progress.done_bytes = saturating_add(progress.done_bytes, entry.size);
      progress.done_files += 1;
      progress.file = entry.path;

      // A rename keeps size and modification time: the status the download or the copy read is
      // the installed file's.
      if (!status) {
        if (std::optional<struct stat> st = stat_path(*target)) {
          status = StagedStatus{static_cast<uint64_t>(st->st_size), mtime_nanos(*st)};
        }
      }
      if (status) {
        // The digest's last use is after a group's last entry.
        std::string sha256 =
            last_of_group
                ? std::move(owner[static_cast<size_t>(entries[index] - owner.data())].sha256)
                : digest;
        update_cache_entry(cache, entry.path, status->size, status->mtime_nanos, std::move(sha256));
      }
      auto t = env.now();
      if (t - last_message >= kMessageInterval) {
        last_message = t;
        (void)send_progress(channel, progress);
      }
    }
  }
  (void)send_progress(channel, progress);
  return {};
}

UpdateResult restore_exec_bits(const std::vector<FileEntry>& files, const Path& game_dir) {
  const Path staging = game_dir.join(kStagingDirName);
  const PrivateCopyPlace copy_place = [&staging] { return private_copy_place(staging); };
  for (const FileEntry& entry : files) {
    if (!entry.exec) continue;
    Result<Path, UpdateError> target = resolve_target(game_dir, entry.path);
    if (!target.ok()) return Err{std::move(target).error()};
    // A link in a file's place is not the game's file: its target is never made executable.
    std::optional<struct stat> st = lstat_path(*target);
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (auto r = ensure_executable_no_follow(*target, copy_place); !r.ok()) {
      return Err{UpdateError::io_at(entry.path, r.error())};
    }
  }
  return {};
}

}  // namespace nimbra
