// The cancel flag of an update run and the tests that read it. The flag is raised by
// cancel_update or by a newer start_update and read by the run's workers without a lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace nimbra {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Answers true once the work must stop.
using CancelTest = std::function<bool()>;

// Raises the flag of a run and wakes whoever waits for it to rise (std::atomic::wait), so that
// the rise can be waited for instead of looked for again and again.
inline void raise_cancel_flag(std::atomic<bool>& flag) {
  flag.store(true, std::memory_order_seq_cst);
  flag.notify_all();
}

// A plain read of the shared cancel flag of a run.
inline bool is_cancelled(const std::atomic<bool>& flag) {
  return flag.load(std::memory_order_acquire);
}

// The cancel test of a verification, which is never interrupted.
inline bool never_cancelled() {
  return false;
}

}  // namespace nimbra
