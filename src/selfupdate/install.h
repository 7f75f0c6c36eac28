// Replacing the launcher's own file with a verified package, atomically: the package is written
// to a staging file beside the target (same folder, so the same file system), synced, given the
// target's mode and renamed over the target, and the folder is synced. Until the rename the
// target is untouched; after it the target is the whole new file. A staging file left behind by
// a kill is removed at the next start.
#pragma once

#include <string_view>

#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// The file a launcher update replaces: the AppImage file when `APPIMAGE` is set and not empty,
// otherwise the running executable. The executable's link is read once per process, so a later
// call still names the path after the file was replaced there.
Result<Path> launcher_install_target();

// What a restart starts: the install target when it can be found, else "/proc/self/exe".
Path launcher_restart_executable();

// A staging file beside `target`, created for writing, removed on destruction unless committed.
class StagedFile {
 public:
  static Result<StagedFile> create(const Path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const Path& path() const { return path_; }
  Status append(std::string_view bytes);
  // Syncs the staged bytes, gives the file the target's permission bits, renames it over the
  // target and syncs the folder. On failure the target is as it was and the staging file gone.
  Status commit();

 private:
  StagedFile(Path target, Path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
  Path target_;
  Path path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Removes the staging files that earlier installs over `target` left behind. Errors are ignored:
// a leftover that cannot be removed only costs space.
void remove_leftover_staging_files(const Path& target);

// The staging file name prefix for a target named `name`: "." + name + ".update-".
std::string staging_prefix(std::string_view name);

}  // namespace nimbra
