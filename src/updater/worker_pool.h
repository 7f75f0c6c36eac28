// The worker pool of the patcher's phases: runs one phase's jobs on scoped threads, stops every
// worker at the first failed job and lets the calling thread report progress every 150 ms.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

#include "common/env.h"
#include "common/result.h"
#include "updater/update_error.h"

namespace nimbra {

using UpdateResult = Result<void, UpdateError>;

// Hands the asking worker (by index) its next job index, or nothing when no work is left.
// Called by all workers at once: must be thread-safe.
using JobDispenser = std::function<std::optional<size_t>(size_t worker_index)>;
// Does one job. Called by all workers at once: must be thread-safe.
using Job = std::function<UpdateResult(size_t job_index)>;
// Reports progress; called only on the thread that runs run_workers, never concurrently.
using Tick = std::function<void()>;

// Number of workers the pool starts: at least one, at most `worker_limit` and `item_count`.
size_t worker_count(size_t item_count, size_t worker_limit);

// Runs the jobs until the dispenser runs dry or a job fails. `stop` belongs to the caller; the
// pool raises it at the first failure (jobs read it in their cancel test) and never lowers it.
// The tick runs straight after the workers start, then every 150 ms on `env`'s clock while any
// worker runs, and once more after all have ended. Returns the first job error, except that a
// stored Cancelled gives way to a later error of another kind. All workers have ended on return.
UpdateResult run_workers(Env& env, size_t item_count, size_t worker_limit, std::atomic<bool>& stop,
                         const JobDispenser& next_job, const Job& job, const Tick& tick);

// The cancel test of a pool's jobs: the pool's stop flag first, then the run's cancel flag.
inline bool is_cancelled_or_stopped(const std::atomic<bool>& stop,
                                    const std::atomic<bool>& cancel) {
  return stop.load(std::memory_order_acquire) || cancel.load(std::memory_order_acquire);
}

}  // namespace nimbra
