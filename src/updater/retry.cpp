#include "updater/retry.h"

#include <chrono>

namespace nimbra {

Result<void, UpdateError> retry_backoff(Env& env, uint32_t n, const CancelTest& cancel) {
  uint32_t k = n - 1;  // unsigned on purpose: n = 0 waits the longest
  if (k > 4) k = 4;
  auto deadline = env.now() + std::chrono::seconds(1u << k);
  while (env.now() < deadline) {
    if (cancel()) return Err{UpdateError::cancelled()};
    env.sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

}  // namespace nimbra
