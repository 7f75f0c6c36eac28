// A retry clock for tests: sleeping only moves the fake time on and records the sleep, so the
// waits between attempts cost nothing and can be checked exactly.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "updater/retry.h"

namespace nimbra::test {

struct FakeRetryClock {
  std::mutex mutex;
  std::chrono::steady_clock::time_point now{};    // guarded by mutex
  std::vector<std::chrono::milliseconds> sleeps;  // guarded by mutex

  RetryClock clock() {
    return RetryClock{
        [this] {
          std::lock_guard lock(mutex);
          return now;
        },
        [this](std::chrono::milliseconds d) {
          std::lock_guard lock(mutex);
          sleeps.push_back(d);
          now += d;
        },
    };
  }

  // Total time slept.
  std::chrono::milliseconds slept() {
    std::lock_guard lock(mutex);
    std::chrono::milliseconds total{0};
    for (auto d : sleeps) total += d;
    return total;
  }
};

}  // namespace nimbra::test
