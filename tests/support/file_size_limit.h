// A full disk, as the tests make one: a file-size limit on this process (RLIMIT_FSIZE) with
// SIGXFSZ ignored, so that a write reaching the limit fails with EFBIG ("File too large") where
// it would otherwise end the process. The limit is the whole process's, so every thread's writes
// meet it while it holds: lift it as soon as the write under test is done.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace nimbra::test {

class FileSizeLimit {
 public:
  // No file may grow past `bytes` from now on; a failure to set the limit fails the test.
  explicit FileSizeLimit(uint64_t bytes);
  // Lifts it, if lift() has not.
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Restores the limit and the signal's handling as they were before.
  void lift();

 private:
  rlimit old_limit_{};
  struct sigaction old_action_ {};
  bool held_ = false;
};

}  // namespace nimbra::test
