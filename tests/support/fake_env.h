// Environments for tests (common/env.h). Both keep every log line instead of writing it, as the
// exact record the real log would get (log_record: escaped, with its line feed).
//
// FakeEnv runs on a clock of its own that starts at 0 and moves only forward:
//   - Sleeps::Advance: a plain sleep moves the clock on by its duration at once (to the sleep's
//     end, or not at all when other sleepers have moved it past that already), so waits of
//     seconds take no time and every sleep is recorded;
//   - Sleeps::WaitForTest: a plain sleep blocks until the test has moved the clock to its end.
// In both, an interruptible sleep (with a Wake) ends when its wake is raised or when the clock,
// moved by a plain sleep elsewhere or by the test, reaches its end: it never moves the clock
// itself, so a loop that ticks between such sleeps (the worker pool) ticks only as often as time
// really passes.
//
// RecordingEnv keeps the real clock and real sleeps, for code whose timing must be the real one
// (a child process given time to end on a signal).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/env.h"

namespace nimbra::test {

// The log half of both test environments.
class LogRecorder {
 public:
  void record(std::string_view line);
  // Every record so far, in order, joined: what standard error would hold.
  std::string log_text() const;
  // The same, and forgets them: what was logged since the last take.
  std::string take_log();
  // The records without their line feeds.
  std::vector<std::string> log_lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;  // guarded by mutex_
};

class FakeEnv : public Env, public LogRecorder {
 public:
  enum class Sleeps { Advance, WaitForTest };
  explicit FakeEnv(Sleeps mode = Sleeps::Advance) : mode_(mode) {}

  TimePoint now() override;
  void sleep_for(Duration d) override;
  bool sleep_for(Duration d, Wake& wake) override;
  void log(std::string_view line) override;

  // The clock's reading at each log line, in order: the waits between attempts show as the gaps
  // between their lines.
  std::vector<Duration> log_times() const;

  // Moves the clock on by `d` and wakes the sleepers whose end has come.
  void advance(Duration d);
  // From now on every reading of the clock first moves it on by `d` (zero: no more), so code
  // that only reads the clock (a progress throttle) sees time pass at each look.
  void step_each_reading(Duration d) { step_ = d; }
  // Blocks until at least `n` threads sleep on this clock (plain or interruptible).
  void wait_for_sleepers(size_t n);
  // Blocks until `n` plain sleeps have begun since the start.
  void wait_for_sleeps(size_t n);
  // Runs `hook` on the sleeping thread after each plain sleep has ended (a test raising a flag
  // in the middle of a wait). Set it before the code under test runs.
  void after_each_sleep(std::function<void()> hook) { after_sleep_ = std::move(hook); }

  // The durations of all plain sleeps asked for, in order, and their sum.
  std::vector<Duration> sleeps() const;
  Duration slept() const;
  // The time since the clock's start.
  Duration elapsed() const { return now_.load(); }

 private:
  // Moves the clock to `t` unless it is there already, and pokes every sleeper.
  void move_to(Duration t);
  bool sleep_until(Duration end, Wake& wake);

  const Sleeps mode_;
  std::function<void()> after_sleep_;
  // Read without a lock by sleepers' wake tests (Wake::wait runs them under the wake's lock).
  std::atomic<Duration> now_{Duration::zero()};
  std::atomic<Duration> step_{Duration::zero()};

  mutable std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  std::vector<Wake*> sleepers_;      // guarded by mutex_
  std::vector<Duration> sleeps_;     // guarded by mutex_
  std::vector<Duration> log_times_;  // guarded by mutex_
};

class RecordingEnv : public Env, public LogRecorder {
 public:
  TimePoint now() override { return Env::system().now(); }
  void sleep_for(Duration d) override { Env::system().sleep_for(d); }
  bool sleep_for(Duration d, Wake& wake) override { return Env::system().sleep_for(d, wake); }
  void log(std::string_view line) override { record(line); }
};

}  // namespace nimbra::test
