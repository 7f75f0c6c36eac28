#include "updater/retry.h"

#include <gtest/gtest.h>

#include "support/fake_retry_clock.h"

namespace nimbra {
namespace {

using namespace std::chrono_literals;
using test::FakeRetryClock;

TEST(RetryBackoff, WaitsDoubleUpToSixteenSeconds) {
  struct Case {
    uint32_t n;
    std::chrono::seconds wait;
  } cases[] = {{1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 16s}, {1000, 16s}, {0, 16s}};
  for (const Case& c : cases) {
    FakeRetryClock fake;
    int asked = 0;
    auto r = retry_backoff(
        c.n, [&] { return ++asked, false; }, fake.clock());
    ASSERT_TRUE(r.ok()) << c.n;
    EXPECT_EQ(fake.slept(), c.wait) << c.n;
    // Asked before every 100 ms sleep, and not once the deadline has passed.
    EXPECT_EQ(fake.sleeps.size(), static_cast<size_t>(c.wait / 100ms));
    EXPECT_EQ(asked, static_cast<int>(fake.sleeps.size()));
  }
}

TEST(RetryBackoff, CancelEndsTheWait) {
  FakeRetryClock fake;
  int asked = 0;
  auto r = retry_backoff(
      4, [&] { return ++asked == 4; }, fake.clock());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Cancelled.");
  EXPECT_EQ(fake.sleeps.size(), 3u);

  FakeRetryClock already;
  auto at_once = retry_backoff(
      1, [] { return true; }, already.clock());
  ASSERT_FALSE(at_once.ok());
  EXPECT_TRUE(already.sleeps.empty());
}

TEST(RetryBackoff, RealClockWaitsTheFirstSecond) {
  // Only a lower bound: a loaded machine may oversleep any amount. How the wait is cut into
  // sleeps is the fake clock's part above.
  auto t0 = std::chrono::steady_clock::now();
  auto r = retry_backoff(1, [] { return false; });
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.ok());
  EXPECT_GE(waited, 1s);
}

}  // namespace
}  // namespace nimbra
