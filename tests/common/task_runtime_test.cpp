#include "common/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace nimbra {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntimeTest, BlockedTasksDoNotStarveLaterOnes) {
  // More tasks than processors, each blocked until the last one has started: only a pool that
  // grows when every thread is busy gets them all going.
  TaskRuntime runtime;
  const int n = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 3;
  std::latch all_started(n);
  std::atomic<int> finished{0};
  for (int i = 0; i < n; ++i) {
    runtime.spawn([&] {
      all_started.count_down();
      all_started.wait();
      finished.fetch_add(1);
    });
  }
  all_started.wait();
  for (int i = 0; i < 500 && finished.load() < n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished.load(), n);
}

TEST(TaskRuntimeTest, BlockingJobsRunBesideEachOtherFromTasks) {
  TaskRuntime runtime;
  const int n = 6;
  std::latch jobs_running(n);
  std::atomic<int> sum{0};
  std::latch tasks_done(n);
  for (int i = 0; i < n; ++i) {
    runtime.spawn([&, i] {
      auto r = runtime.run_blocking<int>([&, i] {
        jobs_running.count_down();
        jobs_running.wait();  // every job must be running at the same time
        return i;
      });
      if (r) sum.fetch_add(*r);
      tasks_done.count_down();
    });
  }
  tasks_done.wait();
  EXPECT_EQ(sum.load(), 0 + 1 + 2 + 3 + 4 + 5);
}

TEST(TaskRuntimeTest, AbnormalEndIsDescribed) {
  TaskRuntime runtime;
  auto with_text = runtime.run_blocking<int>(
      []() -> int { throw std::runtime_error("index out of range: \"a\\b\"\n"); });
  ASSERT_FALSE(with_text);
  EXPECT_TRUE(with_text.error().starts_with("task "));
  EXPECT_TRUE(with_text.error().ends_with(
      " panicked with message \"index out of range: \\\"a\\\\b\\\"\\n\""))
      << with_text.error();

  auto without_text = runtime.run_blocking<int>([]() -> int { throw 42; });
  ASSERT_FALSE(without_text);
  EXPECT_TRUE(without_text.error().ends_with(" panicked")) << without_text.error();

  // The pool keeps serving after a job ended abnormally.
  auto fine = runtime.run_blocking<std::string>([] { return std::string("ok"); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, "ok");
}

TEST(TaskRuntimeTest, DescriptionTexts) {
  struct Case {
    std::exception_ptr error;
    const char* text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::logic_error("boom")), "task 7 panicked with message \"boom\""},
      {std::make_exception_ptr(std::string("tab\there \x01 \xC2\x85 \xC3\xA9")),
       "task 7 panicked with message \"tab\\there \\u{1} \\u{85} \xC3\xA9\""},
      {std::make_exception_ptr(static_cast<const char*>("")), "task 7 panicked with message \"\""},
      {std::make_exception_ptr(3.5), "task 7 panicked"},
      {nullptr, "task 7 panicked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskRuntime::describe_abnormal_end(7, c.error), c.text);
  }
}

TEST(TaskRuntimeTest, DestructorRunsQueuedTasksAndJoins) {
  std::atomic<int> done{0};
  {
    TaskRuntime runtime;
    for (int i = 0; i < 20; ++i) {
      runtime.spawn([&] {
        std::this_thread::sleep_for(5ms);
        done.fetch_add(1);
      });
    }
    // A task that throws does not take its thread down.
    runtime.spawn([] { throw std::runtime_error("ignored"); });
  }
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace nimbra
