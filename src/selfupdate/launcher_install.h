// Replacing the launcher's own file with a verified package, atomically: the package is written
// to a staging file beside the target (same folder, so the same file system), synced, given the
// target's mode and renamed over the target, and the folder is synced. Until the rename the
// target is untouched; after it the target is the whole new file. A staging file left behind by
// a kill is removed at the next start.
//
// A staging file in use is held: its writer keeps an exclusive flock(2) on it from its creation
// until it is renamed into place or removed, and the clean-up removes only files whose lock it
// can take. So a second launcher started beside a running install (two copies run side by side
// when no session bus keeps them to one) leaves that install's file alone, and a process that
// dies, SIGKILL included, drops its hold with its last descriptor.
//
// One rule for symbolic links: the file a link finally names is the one replaced, and the link
// stays as it is (what a packager who links the launcher into a bin folder expects).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// The file a launcher update replaces, links followed: the AppImage file that `APPIMAGE` names
// when the launcher runs from it, otherwise the running executable. `APPIMAGE` counts only when
// `APPDIR` is set and the running executable lies inside `APPDIR`: every program that an
// AppImage starts inherits both variables, and they then name that other program's file. The
// executable's link is read once per process, so a later call still names the path after the
// file was replaced there.
Result<Path> launcher_install_target();

// What a restart starts: the install target when it can be found, else "/proc/self/exe".
Path launcher_restart_executable();

// Fails early, before anything is downloaded, where replacing `target` cannot succeed: it is no
// regular file, its folder gives no write permission, or the folder is sticky and neither the
// file nor the folder is ours. The texts are those the install itself would end with.
Status check_replaceable(const Path& target);

// Fails when the file system holding `target` has less than `size` bytes free. Where the free
// space cannot be read the install goes on; a full disk then fails its write.
Status check_free_space(const Path& target, uint64_t size);

// A staging file beside `target`, created for writing and held (see above) while this object
// owns it, removed on destruction unless committed.
class StagedFile {
 public:
  static Result<StagedFile> create(const Path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Status append(std::string_view bytes);
  // Syncs the staged bytes, gives the file the target's permission bits, renames it over the
  // target and syncs the folder. On failure the target is as it was and the staging file gone.
  // A staging file that some other program removed (or replaced) meanwhile fails with "the
  // staging file was removed by another program before the install: " and its path; whatever
  // now stands under its name is never installed.
  Status commit();

 private:
  StagedFile(Path target, Path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
  // Whether the staging name still names the file this object holds.
  bool names_this_file() const;
  Path target_;
  Path path_;
  int fd_ = -1;  // open, and holding the file's flock, until the commit's rename is done
  bool committed_ = false;
};

// Removes the staging files that earlier installs over `target` left behind: regular files whose
// name is exactly a staging name and whose lock this process can take, nothing else; a file that
// a running install holds stays. Errors are ignored: a leftover that cannot be removed only costs
// space.
void remove_leftover_staging_files(const Path& target);

// Takes the exclusive flock of the open file `fd` without waiting, and answers whether `name`
// (relative to the folder `dir_fd`, or a path with AT_FDCWD) then still names that very file.
// False when another open file holds the lock, or when the name was removed or now names another
// file; a lock taken stays with `fd`, and the caller's close drops it. Writer and clean-up both
// use it, so that between them a name is only ever removed by the one holding its file.
bool lock_if_still_named(int fd, int dir_fd, const char* name);

// The staging file name prefix for a target named `name`: "." + name + ".update-". A staging
// file's name is the prefix and 12 lower-case hexadecimal digits.
std::string staging_prefix(std::string_view name);
bool is_staging_name(std::string_view entry_name, std::string_view target_name);

}  // namespace nimbra
