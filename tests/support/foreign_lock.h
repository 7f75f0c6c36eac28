// Another process's hold on a flock, for the tests of the game folder's lock and of the
// launcher's staging files: the kernel lock is per open file, so a second process shows what a
// second launcher sees.
#pragma once

#include <sys/types.h>

#include "common/path.h"

namespace nimbra::test {

// A python3 process that takes an exclusive flock on `path` (a folder or a file) and holds it
// until killed. The constructor returns once the lock is held (the test fails when it never is).
class ForeignLock {
 public:
  explicit ForeignLock(const Path& path);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  // SIGKILLs the holder and waits for it: the kernel drops its lock.
  void kill();

 private:
  pid_t pid_ = -1;
};

// Whether another process can take the flock of `path`, a folder or an existing file, at this
// moment (util-linux flock -n).
bool another_process_can_lock(const Path& path);

}  // namespace nimbra::test
