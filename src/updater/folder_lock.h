// The game folder's lock across processes: one writer per game folder, whichever launcher,
// command runner or user account runs the update.
//
// The lock is an exclusive flock(2) on the game folder itself, opened as a directory. The folder
// is the one file that every writer of it shares whatever path or data folder it was reached
// through (a link to the folder, another XDG_DATA_HOME), and it is never removed by a run, so no
// clean-up of the staging folder and no patch list can take the lock's file away from a waiting
// run. Nothing is written to take it. A process that dies holding it, SIGKILL included, drops it
// with its last descriptor: there is no stale-lock rule to get wrong. Directories on network and
// FUSE file systems take flock locally, which is the scope needed here: processes of one machine.
//
// Within one process the lock is shared: the update runs of one launcher are ordered by its run
// lock instead (a newer request cancels the older one and waits for it), so a second take of
// the same folder by the same process succeeds and the kernel lock is held until the last holder
// is gone.
#pragma once

#include <sys/types.h>

#include <optional>

#include "common/io_error.h"
#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// A folder's identity: the same for every path that reaches it.
struct FolderId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FolderId&) const = default;
};

struct FolderLockRefusal {
  // Another process holds the lock; otherwise `error` says why the folder could not be locked.
  bool held_elsewhere = false;
  IoError error;
};

class FolderLock {
 public:
  // Takes the lock of the existing folder `dir` without waiting: refused at once when another
  // process holds it. Thread-safe.
  static Result<FolderLock, FolderLockRefusal> take(const Path& dir);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(FolderId id) : id_(id) {}
  std::optional<FolderId> id_;  // empty once moved from
};

}  // namespace nimbra
