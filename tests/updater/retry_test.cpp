#include "updater/retry.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_env.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::FakeEnv;

TEST(RetryBackoff, WaitsDoubleUpToSixteenSeconds) {
  struct Case {
    uint32_t n;
    std::chrono::seconds wait;
  } cases[] = {{1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 16s}, {1000, 16s}, {0, 16s}};
  for (const Case& c : cases) {
    FakeEnv env;
    int asked = 0;
    auto r = retry_backoff(env, c.n, [&] { return ++asked, false; });
    ASSERT_TRUE(r.ok()) << c.n;
    EXPECT_EQ(env.slept(), c.wait) << c.n;
    // Asked before every 100 ms sleep, and not once the deadline has passed.
    EXPECT_EQ(env.sleeps(), std::vector<Env::Duration>(c.wait / 100ms, 100ms)) << c.n;
    EXPECT_EQ(asked, static_cast<int>(env.sleeps().size()));
  }
}

TEST(RetryBackoff, CancelEndsTheWait) {
  FakeEnv env;
  int asked = 0;
  auto r = retry_backoff(env, 4, [&] { return ++asked == 4; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cancelled.");
  EXPECT_EQ(env.sleeps().size(), 3u);

  FakeEnv already;
  auto at_once = retry_backoff(already, 1, [] { return true; });
  ASSERT_FALSE(at_once.ok());
  EXPECT_TRUE(already.sleeps().empty());
}

TEST(RetryBackoff, TheWaitEndsOnlyOnceItsSecondHasPassedOnTheClock) {
  // The clock moves only when the test moves it: after 0.9 s the wait has begun another sleep
  // instead of ending, and it ends with the tenth 100 ms step.
  FakeEnv env(FakeEnv::Sleeps::WaitForTest);
  auto waited =
      std::async(std::launch::async, [&] { return retry_backoff(env, 1, [] { return false; }); });
  for (size_t step = 1; step <= 10; ++step) {
    env.wait_for_sleeps(step);
    env.wait_for_sleepers(1);
    env.advance(100ms);
  }
  auto r = waited.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(env.elapsed(), 1s);
  EXPECT_EQ(env.sleeps().size(), 10u);
}

}  // namespace
}  // namespace nimbra
