#include "common/task_runtime.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/changes.h"
#include "support/child_process.h"
#include "support/fake_env.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntimeTest, BlockedTasksDoNotStarveLaterOnes) {
  // More tasks than processors, each blocked until the last one has started: only a pool that
  // grows when every thread is busy gets them all going.
  const int n = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 3;
  std::atomic<int> started{0}, finished{0};
  test::Changes changes;
  test::FakeEnv env;
  TaskRuntime runtime(env);
  for (int i = 0; i < n; ++i) {
    runtime.spawn([&] {
      started.fetch_add(1);
      changes.poke();
      // Only a task that saw all others start counts; the bound keeps a pool that never grows
      // from hanging the test.
      if (changes.wait_until([&] { return started.load() == n; })) finished.fetch_add(1);
      changes.poke();
    });
  }
  EXPECT_TRUE(changes.wait_until([&] { return finished.load() == n; }))
      << started.load() << " of " << n << " tasks started";
}

TEST(TaskRuntimeTest, TasksWaitWhenNoMoreThreadsCanStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address-space limit below leaves no room for the sanitizer's shadow";
#else
  // In a child process whose address space leaves room for a few thread stacks only: a flood
  // of blocked tasks must wait for a thread rather than end the process. The child runs
  // ordinary code, which is sound only because no other thread exists at the fork.
  ASSERT_EQ(test::thread_count(), 1u);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    limit.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    constexpr int kTasks = 64;  // far more 8 MiB stacks than 64 MiB hold
    auto* runtime = new TaskRuntime(Env::system());
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> done{0};
    try {
      for (int i = 0; i < kTasks; ++i) {
        runtime->spawn([&] {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return go; });
          done.fetch_add(1);
          cv.notify_all();
        });
      }
    } catch (...) {
      _exit(5);  // in the launcher this escapes into the toolkit's callback and aborts
    }
    {
      std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    _exit(cv.wait_for(lock, 30s, [&] { return done.load() == kTasks; }) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(TaskRuntimeTest, BlockingJobsRunBesideEachOtherFromTasks) {
  test::FakeEnv env;
  TaskRuntime runtime(env);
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
  test::FakeEnv env;
  TaskRuntime runtime(env);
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
  test::FakeEnv env;
  {
    TaskRuntime runtime(env);
    for (int i = 0; i < 20; ++i) {
      runtime.spawn([&] {
        // The scenario, not a wait: the runtime is destroyed while these still run.
        std::this_thread::sleep_for(5ms);
        done.fetch_add(1);
      });
    }
    // A task that throws does not take its thread down; its end is logged.
    runtime.spawn([] { throw std::runtime_error("ignored"); });
  }
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(env.log_text(), "[launcher] task 21 panicked with message \"ignored\"\n");
}

}  // namespace
}  // namespace nimbra
