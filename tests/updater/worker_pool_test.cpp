/*
 * Tests the worker pool: how many workers worker_count picks for a job count and a limit, and how
 * run_workers spreads jobs over workers through a shared next-job callback, keeps the first real
 * error, raises the stop flag and calls the tick callback during and after a run. Each test builds
 * its own FakeEnv and stop flag, and jobs come from a Counter that gives each index once across
 * threads. The timing test runs the pool under std::async while the test thread moves a fake
 * clock. The last tests check that an exception from a job or a tick leaves only after the workers
 * have stopped.
 */
#include "updater/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fake_env.h"

namespace nimbra {
namespace {

// A dispenser handing out 0..count-1 once each, shared by all workers.
struct Counter {
  explicit Counter(size_t n) : count(n) {}
  std::optional<size_t> next(size_t) {
    // fetch_add returns the value before the increment, so concurrent callers each get a distinct
    // index; with count 2 the calls give 0, 1, then nullopt from then on, while taken keeps
    // growing.
    size_t i = taken.fetch_add(1);
    if (i >= count) return std::nullopt;
    return i;
  }
  size_t count;
  std::atomic<size_t> taken{0};
};

TEST(WorkerCount, FollowsTheTable) {
  struct Case {
    size_t items, limit, workers;
  } cases[] = {{0, 0, 1}, {10, 0, 1}, {0, 32, 1}, {1, 32, 1}, {40, 32, 32}, {5, 32, 5}, {5, 3, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(worker_count(c.items, c.limit), c.workers) << c.items << " items, limit " << c.limit;
  }
}

TEST(RunWorkers, NoJobsStillStartsOneWorkerAndTicksOnce) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  std::set<size_t> asking_workers;
  std::mutex m;
  int ticks = 0;
  // Zero items still starts worker 0, which asks once and gets nothing; a tick still fires and
  // stop stays clear because nothing failed.
  UpdateResult r = run_workers(
      env, 0, 0, stop,
      [&](size_t w) -> std::optional<size_t> {
        std::lock_guard l(m);
        asking_workers.insert(w);
        return std::nullopt;
      },
      [](size_t) -> UpdateResult { return {}; }, [&] { ++ticks; });
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(asking_workers, std::set<size_t>{0});
  EXPECT_GE(ticks, 1);
  EXPECT_FALSE(stop.load());
}

TEST(RunWorkers, LimitZeroRunsEveryJobOnWorkerZero) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(10);
  std::mutex m;
  std::set<size_t> asking_workers;
  std::atomic<int> done{0};
  // Limit 0 means a single worker, so every request for a job comes from index 0.
  UpdateResult r = run_workers(
      env, 10, 0, stop,
      [&](size_t w) {
        {
          std::lock_guard l(m);
          asking_workers.insert(w);
        }
        return jobs.next(w);
      },
      [&](size_t) -> UpdateResult {
        done++;
        return {};
      },
      [] {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(asking_workers, std::set<size_t>{0});
  EXPECT_EQ(done.load(), 10);
}

TEST(RunWorkers, RunsEveryJobOnceOnDistinctWorkers) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(200);
  std::mutex m;
  std::multiset<size_t> done;
  std::set<size_t> workers_seen;
  UpdateResult r = run_workers(
      env, 200, 8, stop,
      [&](size_t w) {
        {
          std::lock_guard l(m);
          workers_seen.insert(w);
        }
        return jobs.next(w);
      },
      [&](size_t j) -> UpdateResult {
        std::lock_guard l(m);
        done.insert(j);
        return {};
      },
      [] {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(done.size(), 200u);
  for (size_t j = 0; j < 200; ++j) EXPECT_EQ(done.count(j), 1u) << j;
  // With 200 jobs and limit 8, worker_count gives 8 workers, numbered up to 7, and each asks for a
  // job before running one, so index 7 must appear.
  EXPECT_LE(workers_seen.size(), 8u);
  EXPECT_TRUE(workers_seen.count(7));
}

TEST(RunWorkers, FirstRealErrorWinsAndStopsFurtherJobs) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(100);
  std::atomic<int> started{0};
  // One worker: the order of failures is deterministic.
  UpdateResult r = run_workers(
      env, 100, 1, stop, [&](size_t w) { return jobs.next(w); },
      [&](size_t j) -> UpdateResult {
        started++;
        if (j == 3) return Err{UpdateError::missing_on_server("first")};
        if (j == 4) return Err{UpdateError::missing_on_server("second")};
        return {};
      },
      [] {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "A file is missing on the patch server: first");
  EXPECT_TRUE(stop.load());
  // One worker runs jobs 0 to 3 in order; job 3 fails and raises stop, so job 4 and its "second"
  // error never start.
  EXPECT_EQ(started.load(), 4);
}

TEST(RunWorkers, TwoConcurrentFailuresKeepTheFirstRecorded) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(2);
  std::atomic<int> arrived{0};
  UpdateResult r = run_workers(
      env, 2, 2, stop, [&](size_t w) { return jobs.next(w); },
      [&](size_t j) -> UpdateResult {
        // Both jobs run before either fails; job 1 fails only after job 0 has failed.
        arrived++;
        while (arrived.load() < 2) std::this_thread::yield();
        // Job 1 waits for stop, which the pool raises only after recording job 0's failure, so
        // "late" is always returned after "early".
        if (j == 1) {
          while (!stop.load()) std::this_thread::yield();
          return Err{UpdateError::in_use("late")};
        }
        return Err{UpdateError::in_use("early")};
      },
      [] {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "early");
}

TEST(RunWorkers, StoredCancelledGivesWayToALaterRealError) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(2);
  std::atomic<int> arrived{0};
  UpdateResult r = run_workers(
      env, 2, 2, stop, [&](size_t w) { return jobs.next(w); },
      [&](size_t j) -> UpdateResult {
        arrived++;
        while (arrived.load() < 2) std::this_thread::yield();
        // A Cancelled failure also raises stop, which releases job 1; its Io error then has to
        // replace the stored Cancelled.
        if (j == 0) return Err{UpdateError::cancelled()};
        while (!stop.load()) std::this_thread::yield();
        return Err{UpdateError::io(IoError::from_errno(EIO))};
      },
      [] {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(UpdateError::Kind::Io)) << r.error().text();
}

TEST(RunWorkers, ARealErrorIsNotReplacedByALaterCancelled) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(2);
  std::atomic<int> arrived{0};
  UpdateResult r = run_workers(
      env, 2, 2, stop, [&](size_t w) { return jobs.next(w); },
      [&](size_t j) -> UpdateResult {
        arrived++;
        while (arrived.load() < 2) std::this_thread::yield();
        // Here the real error is stored first, and the Cancelled from job 1 after stop must not
        // displace it.
        if (j == 0) return Err{UpdateError::in_use("x")};
        while (!stop.load()) std::this_thread::yield();
        return Err{UpdateError::cancelled()};
      },
      [] {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(UpdateError::Kind::InUse));
}

TEST(RunWorkers, TicksEvery150MsOfTheClockWhileWorkersRunAndOnceAfterwards) {
  // The clock moves only when the test moves it, so every tick's time is exact: one at the start,
  // one each time 150 ms have passed (not at 149), and the last once the job has ended.
  using std::chrono::milliseconds;
  // Under WaitForTest a sleep returns only when the test advances the clock, so every tick time is
  // fixed by the test.
  test::FakeEnv env(test::FakeEnv::Sleeps::WaitForTest);
  std::atomic<bool> stop{false};
  Counter jobs(1);
  std::mutex m;
  std::condition_variable ticked;
  std::vector<Env::Duration> tick_times;  // guarded by m
  std::vector<bool> tick_saw_done;        // guarded by m
  std::atomic<bool> release{false}, job_done{false};
  auto ticks_reach = [&](size_t n) {
    std::unique_lock l(m);
    ticked.wait(l, [&] { return tick_times.size() >= n; });
  };
  auto pool = std::async(std::launch::async, [&] {
    return run_workers(
        env, 1, 4, stop, [&](size_t w) { return jobs.next(w); },
        [&](size_t) -> UpdateResult {
          while (!release.load()) std::this_thread::yield();
          job_done = true;
          return {};
        },
        [&] {
          {
            std::lock_guard l(m);
            tick_times.push_back(env.elapsed());
            tick_saw_done.push_back(job_done.load());
          }
          ticked.notify_all();
        });
  });
  ticks_reach(1);
  for (size_t k = 1; k <= 3; ++k) {
    // Waiting for the pool's tick loop to be asleep ensures the advances below land inside its
    // wait rather than before it.
    env.wait_for_sleepers(1);
    // The 149 ms step must not tick; only the extra 1 ms reaching 150 may, and ticks_reach then
    // confirms it did.
    env.advance(milliseconds(149));
    env.advance(milliseconds(1));
    ticks_reach(k + 1);
  }
  env.wait_for_sleepers(1);
  // Letting the job end at 450 ms makes the pool add a final tick at the same time, the only one
  // that sees job_done true.
  release = true;
  UpdateResult r = pool.get();
  ASSERT_TRUE(r.ok());
  // pool.get() has already joined the pool thread; the lock is kept because the vectors are
  // declared guarded by m.
  std::lock_guard l(m);
  EXPECT_EQ(tick_times,
            (std::vector<Env::Duration>{milliseconds(0), milliseconds(150), milliseconds(300),
                                        milliseconds(450), milliseconds(450)}));
  EXPECT_EQ(tick_saw_done, (std::vector<bool>{false, false, false, false, true}));
}

TEST(RunWorkers, FinalTickRunsAfterAFailure) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(1);
  std::atomic<bool> failed{false};
  bool last_tick_after_failure = false;
  UpdateResult r = run_workers(
      env, 1, 1, stop, [&](size_t w) { return jobs.next(w); },
      [&](size_t) -> UpdateResult {
        failed = true;
        return Err{UpdateError::cancelled()};
      },
      [&] { last_tick_after_failure = failed.load(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cancelled.");
  EXPECT_TRUE(last_tick_after_failure);
}

// Either flag alone is enough; neither set gives false.
TEST(IsCancelledOrStopped, EitherFlag) {
  std::atomic<bool> stop{false}, cancel{false};
  EXPECT_FALSE(is_cancelled_or_stopped(stop, cancel));
  cancel = true;
  EXPECT_TRUE(is_cancelled_or_stopped(stop, cancel));
  cancel = false;
  stop = true;
  EXPECT_TRUE(is_cancelled_or_stopped(stop, cancel));
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

TEST(RunWorkers, AJobThatThrowsEndsThePoolAbnormallyAfterAllWorkersEnd) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  Counter jobs(50);
  std::atomic<int> running{0};
  EXPECT_THROW((void)run_workers(
                   env, 50, 4, stop, [&](size_t w) { return jobs.next(w); },
                   [&](size_t j) -> UpdateResult {
                     running++;
                     // The scenario, not a wait: other workers are inside a job when job 2 throws.
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     running--;
                     if (j == 2) throw std::runtime_error("boom");
                     return {};
                   },
                   [] {}),
               std::runtime_error);
  // Zero running jobs after the throw shows every worker had ended before run_workers rethrew.
  EXPECT_EQ(running.load(), 0);
  EXPECT_TRUE(stop.load());
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

TEST(RunWorkers, ATickThatThrowsStopsTheWorkersBeforeTheErrorLeaves) {
  test::FakeEnv env;
  std::atomic<bool> stop{false};
  // A million jobs keep the workers busy far past the first tick, so the throwing tick, not
  // running out of jobs, is what ends the run.
  Counter jobs(1'000'000);
  std::atomic<size_t> done{0};
  EXPECT_THROW((void)run_workers(
                   env, 1'000'000, 2, stop, [&](size_t w) { return jobs.next(w); },
                   [&](size_t) -> UpdateResult {
                     done++;
                     return {};
                   },
                   [] { throw std::runtime_error("tick failed"); }),
               std::runtime_error);
  EXPECT_TRUE(stop.load());
  // Fewer than all jobs done shows stop reached the workers before the tick's exception left
  // run_workers.
  EXPECT_LT(done.load(), 1'000'000u);  // the jobs did not all run out first
}

}  // namespace
}  // namespace nimbra
