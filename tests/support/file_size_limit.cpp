#include "support/file_size_limit.h"

#include <gtest/gtest.h>

namespace nimbra::test {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGXFSZ, &ignore, &old_action_) != 0 || getrlimit(RLIMIT_FSIZE, &old_limit_) != 0) {
    ADD_FAILURE() << "the file-size limit could not be set up";
    return;
  }
  rlimit small = old_limit_;
  small.rlim_cur = bytes;
  set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  EXPECT_TRUE(set_) << "the file-size limit could not be set";
  if (!set_) sigaction(SIGXFSZ, &old_action_, nullptr);
}

void FileSizeLimit::lift() {
  if (!set_) return;
  set_ = false;
  setrlimit(RLIMIT_FSIZE, &old_limit_);
  sigaction(SIGXFSZ, &old_action_, nullptr);
}

}  // namespace nimbra::test
