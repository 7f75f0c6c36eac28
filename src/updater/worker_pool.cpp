#include "updater/worker_pool.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbra {

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(150);

// The first error of the pool's jobs, shared by the workers.
class ErrorSlot {
 public:
  // Keeps `e` when the slot is empty or holds Cancelled; raises `stop` under the lock so no
  // worker sees the stop without the error that caused it.
  void record(UpdateError e, std::atomic<bool>& stop) {
    std::lock_guard lock(mutex_);
    if (!error_ || error_->is(UpdateError::Kind::Cancelled)) error_ = std::move(e);
    stop.store(true, std::memory_order_release);
  }
  std::optional<UpdateError> take() {
    std::lock_guard lock(mutex_);
    return std::move(error_);
  }

 private:
  std::mutex mutex_;
  std::optional<UpdateError> error_;  // guarded by mutex_
};

}  // namespace

size_t worker_count(size_t item_count, size_t worker_limit) {
  if (worker_limit == 0 || item_count == 0) return 1;
  return std::min(worker_limit, item_count);
}

UpdateResult run_workers(Env& env, size_t item_count, size_t worker_limit, std::atomic<bool>& stop,
                         const JobDispenser& next_job, const Job& job, const Tick& tick) {
  ErrorSlot slot;
  const size_t n = worker_count(item_count, worker_limit);

  // Raised by the last worker to end: the coordinator's sleep between ticks ends with it, so
  // that it leaves its loop at once instead of sleeping out the interval.
  Wake all_ended;
  std::mutex running_mutex;
  size_t running = n;  // guarded by running_mutex
  // A worker that ends abnormally (an exception out of a job) leaves its exception here; it is
  // rethrown on the calling thread after every worker has ended, without the final tick.
  std::exception_ptr abnormal;  // guarded by running_mutex

  auto worker_loop = [&](size_t index) {
    std::exception_ptr failure;
    try {
      while (!stop.load(std::memory_order_acquire)) {
        std::optional<size_t> next = next_job(index);
        if (!next) break;
        UpdateResult r = job(*next);
        if (!r.ok()) slot.record(std::move(r).error(), stop);
      }
    } catch (...) {
      failure = std::current_exception();
      stop.store(true, std::memory_order_release);
    }
    bool last;
    {
      std::lock_guard lock(running_mutex);
      if (failure && !abnormal) abnormal = failure;
      last = --running == 0;
    }
    if (last) all_ended.raise();
  };

  {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    try {
      for (size_t i = 0; i < n; ++i) workers.emplace_back(worker_loop, i);

      while (!all_ended.is_raised()) {
        tick();
        env.sleep_for(kTickInterval, all_ended);
      }
    } catch (...) {
      // A thread that cannot be created or a tick that throws ends the pool abnormally; the
      // workers already running stop at their next test and are joined before it leaves.
      stop.store(true, std::memory_order_release);
      throw;
    }
  }  // joins every worker

  if (abnormal) std::rethrow_exception(abnormal);
  tick();
  if (std::optional<UpdateError> e = slot.take()) return Err{std::move(*e)};
  return {};
}

}  // namespace nimbra
