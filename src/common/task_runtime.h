// The task runtime: a fixed pool of worker threads for deferred commands and a growable pool for
// blocking work (network and file work that may hold a thread for minutes).
//
// Tasks may block (waiting for the update run lock, or for a blocking job); the worker pool grows
// a thread when every worker is busy, so a blocked task never starves the others.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "common/result.h"

namespace nimbra {

class TaskRuntime {
 public:
  // `workers` = 0 picks the number of processors.
  explicit TaskRuntime(unsigned workers = 0);
  ~TaskRuntime();  // waits for running tasks to end
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` detached on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool and waits for it. A job that ends abnormally (an escaping
  // exception) answers the runtime's description: "task N panicked with message \"...\"" (the
  // message quoted with backslash escapes), or "task N panicked" when it carries no text.
  template <class T>
  Result<T, std::string> run_blocking(std::function<T()> job) {
    auto result = std::make_shared<std::promise<Result<T, std::string>>>();
    auto done = result->get_future();
    spawn_blocking_raw([job = std::move(job), result](uint64_t task_id) mutable {
      try {
        result->set_value(Result<T, std::string>(job()));
      } catch (...) {
        result->set_value(Err{describe_abnormal_end(task_id, std::current_exception())});
      }
    });
    return done.get();
  }

  static std::string describe_abnormal_end(uint64_t task_id, std::exception_ptr error);

 private:
  void spawn_blocking_raw(std::function<void(uint64_t task_id)> job);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbra
