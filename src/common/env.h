// The world outside as the launcher's code asks for it: the monotonic clock, sleeping and the
// log. One Env is made where the program starts (the shell, the command runner) and handed down
// to whatever waits, measures time or writes a log line; nothing below reaches for the clock or
// standard error by itself. Tests hand down a fake (tests/support/fake_env.h) whose clock moves
// only when the code sleeps or the test says so, and whose log keeps its lines.
//
// Waits that are not on this clock, because another library or the kernel keeps them:
//  - the patcher's HTTP agent: libcurl's connect time-out (CURLOPT_CONNECTTIMEOUT_MS, 15 s), and
//    its wait on the sockets (curl_multi_poll, at most 1 s a look; the read time-out around it
//    is measured on the Env clock);
//  - the self-update's HTTPS client: the time-out of a whole request (CURLOPT_TIMEOUT_MS;
//    kLauncherCheckTimeout and kLauncherDownloadTimeout, src/lib/launcher_update.h);
//  - a child's output (program_output, the font lister): awaited with no time-out at all;
//  - fatal_stop writes to standard error directly: it runs where no Env can be reached.
// random_name_part falls back to a clock reading when getrandom fails: a seed, not a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace nimbra {

// Ends an interruptible sleep (Env::sleep_for with a Wake) before its time. Raised once, from any
// thread, it stays raised: every later sleep on it ends at once. Thread-safe.
class Wake {
 public:
  void raise();
  bool is_raised() const;

  // For Env implementations: blocks until the wake is raised, `ready()` answers true, or the
  // steady clock reaches `until` (with none, only the first two end it); answers is_raised().
  // `ready` runs under the wake's lock and must take no lock of its own: whoever changes what it
  // reads calls poke() after the change, and no wake-up is lost.
  bool wait(const std::function<bool()>& ready,
            std::optional<std::chrono::steady_clock::time_point> until);
  // Has every waiter ask its `ready` again.
  void poke();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Changed outside mutex_, like anything a waiter's `ready` reads: raise() pokes after it.
  std::atomic<bool> raised_{false};
};

class Env {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;

  virtual ~Env() = default;

  // Every member is thread-safe.

  // Monotonic time: only differences between two readings mean anything.
  virtual TimePoint now() = 0;
  // Returns once `d` has passed on this Env's clock.
  virtual void sleep_for(Duration d) = 0;
  // Returns once `d` has passed or `wake` is raised, whichever comes first; true when woken.
  virtual bool sleep_for(Duration d, Wake& wake) = 0;
  // Writes one log line: log_record(line) of common/log.h, its quoted text escaped.
  virtual void log(std::string_view line) = 0;

  // The process's own: the steady clock, real sleeps, and log_line on standard error. Made on
  // first use, never destroyed. Only the program's entry points (the shell, the command runner,
  // the benchmarks) take it; everything else is given an Env.
  static Env& system();
};

}  // namespace nimbra
