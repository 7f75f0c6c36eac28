// The signal state a child of the launcher must not inherit, set up as the launcher has it: SIGPIPE
// ignored (the web view does that) and SIGTERM blocked on the calling thread. `restore` (or the
// destructor) puts back what was there.
#pragma once

#include <signal.h>

#include <string>

namespace nimbra::test {

class LauncherSignals {
 public:
  LauncherSignals();
  ~LauncherSignals() { restore(); }
  LauncherSignals(const LauncherSignals&) = delete;
  LauncherSignals& operator=(const LauncherSignals&) = delete;
  void restore();

 private:
  bool set_ = false;
  struct sigaction old_pipe_ {};
  sigset_t old_mask_{};
};

// Expects a child's /proc/<pid>/status text to show SIGPIPE at its default and nothing blocked.
void expect_no_launcher_signals(const std::string& status);

}  // namespace nimbra::test
