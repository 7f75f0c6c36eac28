// A progress channel that keeps every message it is sent, in order; thread-safe like the real
// one. `fail_sends` makes every send fail (a page that stopped listening).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "updater/progress.h"

namespace nimbra::test {

class RecordingChannel : public ProgressChannel {
 public:
  Status send(std::string json_text) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(json_text));
    }
    sent_.notify_all();
    if (fail_sends) return err_text("channel closed");
    return {};
  }
  // Waits until `count` messages have come; false when `limit` passed first.
  bool wait_for_messages(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return sent_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::atomic<bool> fail_sends = false;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable sent_;
  std::vector<std::string> messages_;  // guarded by mutex_
};

}  // namespace nimbra::test
