// A process-wide file-size limit that makes writes fail part-way, as a full disk would: writes
// past `bytes` fail with EFBIG instead of raising SIGXFSZ. `lift` (or the destructor) restores the
// limit and the signal's handling; lift it before anything else of the test writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace nimbra::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void lift();

 private:
  bool set_ = false;
  rlimit old_limit_{};
  struct sigaction old_action_ {};
};

}  // namespace nimbra::test
