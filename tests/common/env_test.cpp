#include "common/env.h"

#include <gtest/gtest.h>

#include <future>

namespace nimbra {
namespace {

using namespace std::chrono_literals;

TEST(SystemEnv, AWakeEndsASleepAndStaysRaised) {
  Env& env = Env::system();
  Wake wake;
  EXPECT_FALSE(env.sleep_for(1ms, wake));  // nothing raised it: the sleep ran out

  // An hour's sleep ends as soon as the wake is raised, from another thread.
  auto sleeping = std::async(std::launch::async, [&] { return env.sleep_for(1h, wake); });
  wake.raise();
  EXPECT_TRUE(sleeping.get());
  EXPECT_TRUE(wake.is_raised());
  EXPECT_TRUE(env.sleep_for(1h, wake));  // raised for good: ends at once
}

}  // namespace
}  // namespace nimbra
