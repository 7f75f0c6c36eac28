// A wake-up for a test that waits for something other threads record: a count reaching a number,
// an answer from either of two calls, a restart request. The recorders poke it after each change
// and the test waits for its condition, asked again at each poke; no wake-up is lost between a
// change and the wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace nimbra::test {

class Changes {
 public:
  // Called after a change `ready` may see, from any thread, holding none of the locks `ready`
  // takes.
  void poke() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  // Answers true once `ready()` does; asked at once and after each poke. False when `limit`
  // passed first: the bound only turns a hang into a failure.
  bool wait_until(const std::function<bool()>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace nimbra::test
