// Another process's hold on a folder's flock, for the tests of the game folder's lock: the
// kernel lock is per open file, so only a second process shows what a second launcher sees.
#pragma once

#include <sys/types.h>

#include "common/path.h"

namespace nimbra::test {

// A python3 process that takes an exclusive flock on `dir` and holds it until killed. The
// constructor returns once the lock is held (the test fails when it never is).
class ForeignFolderLock {
 public:
  explicit ForeignFolderLock(const Path& dir);
  ~ForeignFolderLock();
  ForeignFolderLock(const ForeignFolderLock&) = delete;
  ForeignFolderLock& operator=(const ForeignFolderLock&) = delete;

  // SIGKILLs the holder and waits for it: the kernel drops its lock.
  void kill();

 private:
  pid_t pid_ = -1;
};

// Whether another process can take `dir`'s flock at this moment (util-linux flock -n).
bool another_process_can_lock(const Path& dir);

}  // namespace nimbra::test
