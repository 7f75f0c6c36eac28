// The task runtime: a pool of worker threads for deferred commands and a pool for blocking work
// (network and file work that may hold a thread for minutes).
//
// Both pools grow by one thread whenever a task arrives and every thread is busy, so a task that
// blocks (waiting for the update run lock, or for a blocking job) never starves the others. A
// thread, once started, stays until the runtime is destroyed: the launcher runs a handful of
// commands at a time, so the pools stay small. Which thread runs what: doc/threading.md.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "common/env.h"
#include "common/result.h"

namespace nimbra {

class TaskRuntime {
 public:
  // `env` takes the log lines of tasks that end abnormally; it outlives the runtime.
  explicit TaskRuntime(Env& env);
  // Runs every queued task, then joins all threads. A task that never ends holds this up.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` detached on a worker thread. A task that ends abnormally is logged
  // ("[launcher] " and its description); the thread survives.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool and waits for it. A job that ends abnormally (an escaping
  // exception) answers the runtime's description: "task N panicked with message \"...\"" (the
  // message quoted with backslash escapes), or "task N panicked" when it carries no text.
  template <class T>
  Result<T, std::string> run_blocking(std::function<T()> job) {
    std::promise<Result<T, std::string>> result;
    auto done = result.get_future();
    spawn_blocking_raw([&job, &result](uint64_t task_id) {
      try {
        result.set_value(Result<T, std::string>(job()));
      } catch (...) {
        result.set_value(Err{describe_abnormal_end(task_id, std::current_exception())});
      }
    });
    // The caller waits here, so the job may use the caller's locals.
    return done.get();
  }

  // The description of a task that ended by `error`. Texts are read from std::exception (what()),
  // std::string and const char*; any other thrown value carries no text.
  static std::string describe_abnormal_end(uint64_t task_id, std::exception_ptr error);

 private:
  void spawn_blocking_raw(std::function<void(uint64_t task_id)> job);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` in double quotes with '"', '\\' and control characters escaped the way a debug print
// shows them (\n, \r, \t, \0, other C0 and C1 control characters as \u{X} with the code point in
// lower-case hex).
std::string quote_debug(std::string_view text);

}  // namespace nimbra
