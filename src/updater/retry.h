// The wait between two attempts of a patcher request, and the cancel flag it watches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/result.h"
#include "updater/cancel.h"
#include "updater/update_error.h"

namespace nimbra {

// The monotonic clock and the sleep that retry waits use. Tests pass a fake pair so that a wait
// of 15 s takes no time; everything else uses real_retry_clock().
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
const RetryClock& real_retry_clock();

// Waits 2^(n-1) seconds for attempt n = 1..4 (1, 2, 4, 8 s) and 16 s from n = 5 on (and for
// n = 0, whose n - 1 wraps around). Asks `cancel` before every sleep of 100 ms and answers
// Cancelled as soon as it says true; once the deadline has passed it is not asked again, so a
// wait may end up to 100 ms after its deadline.
Result<void, UpdateError> retry_backoff(uint32_t n, const CancelTest& cancel,
                                        const RetryClock& clock = real_retry_clock());

}  // namespace nimbra
