// A progress channel that keeps every message it is sent, in order; thread-safe like the real
// one. `fail_sends` makes every send fail (a page that stopped listening).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "updater/progress.h"

namespace nimbra::test {

class RecordingChannel : public ProgressChannel {
 public:
  Status send(std::string json_text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(json_text));
    if (fail_sends) return err_text("channel closed");
    return {};
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  bool fail_sends = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

}  // namespace nimbra::test
