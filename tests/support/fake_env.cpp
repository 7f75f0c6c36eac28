/*
 * Implements the fake clock and the log recorder. The clock is an atomic duration that only moves
 * forward. Plain sleeps either move it themselves or wait on it, and each move pokes every
 * registered Wake so that its sleeper checks again whether its end has come. mutex_ guards the
 * lists of sleepers, sleeps and log times, and sleepers_changed_ lets a test block until enough
 * threads are sleeping.
 */
#include "support/fake_env.h"

#include <algorithm>

#include "common/log.h"

namespace nimbra::test {

void LogRecorder::record(std::string_view line) {
  std::string r = log_record(line);
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(r));
}

std::string LogRecorder::log_text() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const std::string& r : records_) all += r;
  return all;
}

std::string LogRecorder::take_log() {
  std::string all = log_text();
  std::lock_guard lock(mutex_);
  records_.clear();
  return all;
}

std::vector<std::string> LogRecorder::log_lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  // Drops the last character, which is the line feed that each record ends with.
  for (const std::string& r : records_) lines.push_back(r.substr(0, r.size() - 1));
  return lines;
}

void FakeEnv::log(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    // Reads now_ directly rather than calling now(), so logging never steps the clock.
    log_times_.push_back(now_.load());
  }
  record(line);
}

std::vector<Env::Duration> FakeEnv::log_times() const {
  std::lock_guard lock(mutex_);
  return log_times_;
}

Env::TimePoint FakeEnv::now() {
  if (const Duration step = step_.load(); step > Duration::zero()) advance(step);
  return TimePoint(now_.load());
}

void FakeEnv::sleep_for(Duration d) {
  // The end is fixed from the reading before the sleep is recorded; in Advance mode, if other
  // sleepers have already moved the clock past it, move_to leaves the clock where it is.
  const Duration end = now_.load() + d;
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(d);
  }
  sleepers_changed_.notify_all();
  if (mode_ == Sleeps::Advance) {
    move_to(end);
  } else {
    Wake never;
    sleep_until(end, never);
  }
  if (after_sleep_) after_sleep_();
}

bool FakeEnv::sleep_for(Duration d, Wake& wake) {
  return sleep_until(now_.load() + d, wake);
}

bool FakeEnv::sleep_until(Duration end, Wake& wake) {
  {
    std::lock_guard lock(mutex_);
    sleepers_.push_back(&wake);
  }
  sleepers_changed_.notify_all();
  const bool woken = wake.wait([&] { return now_.load() >= end; }, std::nullopt);
  {
    std::lock_guard lock(mutex_);
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &wake));
  }
  return woken;
}

void FakeEnv::advance(Duration d) {
  move_to(now_.load() + d);
}

void FakeEnv::move_to(Duration t) {
  Duration seen = now_.load();
  // The compare-exchange only moves the clock forward: if another thread has set it past t, seen
  // takes that later value and the loop stops.
  while (seen < t && !now_.compare_exchange_weak(seen, t)) {
  }
  // Under the lock no sleeper can leave, so every wake poked here is alive.
  std::lock_guard lock(mutex_);
  for (Wake* w : sleepers_) w->poke();
}

void FakeEnv::wait_for_sleepers(size_t n) {
  std::unique_lock lock(mutex_);
  sleepers_changed_.wait(lock, [&] { return sleepers_.size() >= n; });
}

void FakeEnv::wait_for_sleeps(size_t n) {
  std::unique_lock lock(mutex_);
  sleepers_changed_.wait(lock, [&] { return sleeps_.size() >= n; });
}

std::vector<Env::Duration> FakeEnv::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

Env::Duration FakeEnv::slept() const {
  std::lock_guard lock(mutex_);
  Duration total = Duration::zero();
  for (Duration d : sleeps_) total += d;
  return total;
}

}  // namespace nimbra::test
