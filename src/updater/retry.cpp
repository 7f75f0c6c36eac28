#include "updater/retry.h"

#include <thread>

namespace nimbra {

const RetryClock& real_retry_clock() {
  static const RetryClock clock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
  return clock;
}

Result<void, UpdateError> retry_backoff(uint32_t n, const CancelTest& cancel,
                                        const RetryClock& clock) {
  uint32_t k = n - 1;  // unsigned on purpose: n = 0 waits the longest
  if (k > 4) k = 4;
  auto deadline = clock.now() + std::chrono::seconds(1u << k);
  while (clock.now() < deadline) {
    if (cancel()) return Err{UpdateError::cancelled()};
    clock.sleep(std::chrono::milliseconds(100));
  }
  return {};
}

}  // namespace nimbra
