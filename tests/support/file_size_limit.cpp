/*
 * Ignores SIGXFSZ and lowers this process's soft file-size limit, saving both old settings for
 * lift() or the destructor to restore. held_ records that both changes took, so lift() restores
 * only once, and a constructor that failed part-way has already undone what it changed.
 */
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace nimbra::test {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // The signal is ignored before the limit is lowered, so no write can reach the limit while
  // SIGXFSZ would still end the process.
  if (::sigaction(SIGXFSZ, &ignore, &old_action_) != 0) {
    ADD_FAILURE() << "cannot ignore SIGXFSZ: " << std::strerror(errno);
    return;
  }
  bool limited = ::getrlimit(RLIMIT_FSIZE, &old_limit_) == 0;
  if (limited) {
    rlimit limit = old_limit_;
    // Only the soft limit moves and the hard limit is kept, so lift() is allowed to raise the soft
    // limit back.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  if (!limited) {
    ADD_FAILURE() << "cannot limit the file size: " << std::strerror(errno);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
    return;
  }
  held_ = true;
}

FileSizeLimit::~FileSizeLimit() {
  lift();
}

void FileSizeLimit::lift() {
  if (!held_) return;
  held_ = false;
  if (::setrlimit(RLIMIT_FSIZE, &old_limit_) != 0) {
    ADD_FAILURE() << "cannot restore the file-size limit: " << std::strerror(errno);
  }
  ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

}  // namespace nimbra::test
