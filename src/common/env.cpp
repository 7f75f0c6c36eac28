#include "common/env.h"

#include <thread>

#include "common/log.h"

namespace nimbra {
namespace {

class SystemEnv final : public Env {
 public:
  TimePoint now() override { return Clock::now(); }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
  bool sleep_for(Duration d, Wake& wake) override {
    return wake.wait([] { return false; }, Clock::now() + d);
  }
  void log(std::string_view line) override { log_line(line); }
};

}  // namespace

void Wake::raise() {
  raised_.store(true);
  poke();
}

bool Wake::is_raised() const {
  return raised_.load();
}

bool Wake::wait(const std::function<bool()>& ready,
                std::optional<std::chrono::steady_clock::time_point> until) {
  std::unique_lock lock(mutex_);
  auto done = [&] { return raised_.load() || ready(); };
  if (until) {
    changed_.wait_until(lock, *until, done);
  } else {
    changed_.wait(lock, done);
  }
  return raised_.load();
}

void Wake::poke() {
  // Taking the lock orders the change before a waiter's next look at `ready`: a waiter that has
  // looked already is inside wait() and gets the notification.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

Env& Env::system() {
  static SystemEnv* const env = new SystemEnv();
  return *env;
}

}  // namespace nimbra
