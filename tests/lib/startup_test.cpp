/*
 * Checks the launcher's startup steps: defaulting `GDK_BACKEND`, building the `AppContext` on a
 * thread of its own with an 8 MiB stack, and registering the core states. A failure while the
 * context is built ends the process with code 101 and a message that carries the exception's text.
 * Registering the core states a second time ends it the same way.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "config/launcher_config.h"
#include "lib/states.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

// Only an unset variable gets "x11"; a variable set to "" counts as set and stays empty, and any
// other value is kept as given.
TEST(Startup, DisplayBackendDefaultsToX11OnlyWhenUnset) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "x11"}, {"", ""}, {"wayland", "wayland"}, {"x11,*", "x11,*"}};
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before.value_or("<unset>"));
    test::ScopedEnv env("GDK_BACKEND", before);
    default_display_backend();
    const char* value = std::getenv("GDK_BACKEND");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), after);
  }
}

TEST(Startup, ContextIsBuiltOnTheStartupThread) {
  AppContext ctx = build_app_context_on_startup_thread({});
  EXPECT_EQ(ctx.config.windows.at(0).label, "main");
  EXPECT_EQ(ctx.package.version.patch, 11u);
}

TEST(Startup, StartupThreadHasAnEightMebibyteStack) {
  // New threads default to the stack limit, often 8 MiB itself: make the default 1 MiB here so
  // that only a size set for the thread can pass.
  pthread_attr_t small, saved;
  // The current default is saved first so that later threads in this test program do not keep the
  // 1 MiB stack.
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, size_t{1} << 20);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  pthread_attr_destroy(&small);

  std::thread::id builder;
  size_t stack_bytes = 0;
  AppContext ctx = build_on_startup_thread([&] {
    builder = std::this_thread::get_id();
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack_bytes);
      pthread_attr_destroy(&attr);
    }
    return build_app_context({});
  });
  // Restored before any expectation is checked, so a failing one cannot leave the default changed.
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&saved);
  // A different id shows that the builder ran on a thread other than the test's.
  EXPECT_NE(builder, std::this_thread::get_id());
  EXPECT_EQ(stack_bytes, size_t{8} * 1024 * 1024);
  EXPECT_EQ(ctx.config.product_name, "NIMBRA Launcher");
}

// EXPECT_EXIT runs this in a child process and matches the regex against what that child writes to
// stderr.
TEST(Startup, ContextFailingOnItsThreadIsAFatalStop) {
  EXPECT_EXIT(build_on_startup_thread(
                  []() -> AppContext { throw std::logic_error("configured version is invalid"); }),
              ::testing::ExitedWithCode(101),
              "^the application context failed during its creation: .*configured version is "
              "invalid");
}

TEST(Startup, RegisteringTheCoreStatesTwiceIsFatal) {
  StateRegistry states;
  // The first registration adds both states, with no pending update and a cancel flag that starts
  // cleared.
  register_core_states(states);
  ASSERT_TRUE(states.try_get<UpdateState>());
  ASSERT_TRUE(states.try_get<PendingLauncher>());
  EXPECT_FALSE(states.try_get<PendingLauncher>()->update);
  EXPECT_FALSE(states.try_get<UpdateState>()->cancel_flag->load());
  EXPECT_EXIT(register_core_states(states), ::testing::ExitedWithCode(101), "already managed");
}

}  // namespace
}  // namespace nimbra
