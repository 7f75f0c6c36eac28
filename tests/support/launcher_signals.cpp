/*
 * Ignores SIGPIPE and blocks SIGTERM on the calling thread, keeping the old handler and mask for
 * restore(). expect_no_launcher_signals reads the hexadecimal SigIgn and SigBlk masks out of a
 * /proc status text and checks that SIGPIPE is not ignored and nothing is blocked.
 */
#include "support/launcher_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>

namespace nimbra::test {

LauncherSignals::LauncherSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  set_ = sigaction(SIGPIPE, &ignore, &old_pipe_) == 0 &&
         pthread_sigmask(SIG_BLOCK, &term, &old_mask_) == 0;
  EXPECT_TRUE(set_) << "the launcher's signal state could not be set up";
}

void expect_no_launcher_signals(const std::string& status) {
  auto mask_of = [&](const std::string& field) -> uint64_t {
    auto at = status.find(field + ":\t");
    // A missing field reads as all bits set, so either expectation below fails rather than passes.
    if (at == std::string::npos) return ~uint64_t{0};
    // Reads the 16 hex digits that follow "Name:\t".
    return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  // Bit n-1 stands for signal n; e.g. SIGPIPE, 13 on Linux, is bit 12, the mask 0x1000.
  EXPECT_EQ(mask_of("SigIgn") & (uint64_t{1} << (SIGPIPE - 1)), 0u) << status;
  EXPECT_EQ(mask_of("SigBlk"), 0u) << status;
}

void LauncherSignals::restore() {
  if (!set_) return;
  set_ = false;
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  sigaction(SIGPIPE, &old_pipe_, nullptr);
}

}  // namespace nimbra::test
