#include "updater/install_precheck.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "common/file_system.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

// The nearest existing ancestor of a folder (the folder itself when it exists) and its device.
struct Judged {
  Path folder;
  dev_t device;
};

// Judges `folder`, a path under `dir` or `dir` itself: none when its nearest existing ancestor
// is not a folder or nothing on the way can be read. Answers are kept per path in `known`.
std::optional<Judged> judge(const Path& dir, const Path& folder,
                            std::unordered_map<std::string, std::optional<Judged>>& known) {
  if (auto it = known.find(folder.bytes()); it != known.end()) return it->second;
  std::optional<Judged> judged;
  if (auto st = stat_or_error(folder)) {
    if (S_ISDIR(st->st_mode)) judged = Judged{folder, st->st_dev};
  } else if (st.error().is_not_found() && !(folder == dir)) {
    if (auto parent = folder.parent()) judged = judge(dir, *parent, known);
  }
  known.emplace(folder.bytes(), judged);
  return judged;
}

}  // namespace

Result<void, UpdateError> check_same_file_system(const Path& dir, const Path& staging,
                                                 const EntryRefs& entries) {
  std::optional<dev_t> staging_device;
  if (auto st = lstat_path(staging); st && S_ISDIR(st->st_mode)) {
    staging_device = st->st_dev;
  } else if (auto game = stat_path(dir)) {
    staging_device = game->st_dev;
  }
  if (!staging_device) return {};

  std::unordered_map<std::string, std::optional<Judged>> known;
  for (const FileEntry* listed : entries) {
    const FileEntry& entry = *listed;
    auto target = resolve_target(dir, entry.path);
    if (!target) continue;
    const std::optional<Path> folder = target->parent();
    if (!folder) continue;
    const std::optional<Judged> judged = judge(dir, *folder, known);
    if (!judged || judged->device == *staging_device) continue;
    return Err{UpdateError::io_at(
        entry.path,
        IoError::custom(judged->folder.display() +
                            " is on another file system than the staging folder " +
                            staging.display() +
                            ", and the install moves files by renaming them, which cannot cross "
                            "file systems",
                        EXDEV))};
  }
  return {};
}

}  // namespace nimbra
