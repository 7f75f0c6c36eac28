#include "lib/state_registry.h"

#include <gtest/gtest.h>

#include "lib/states.h"

namespace nimbra {
namespace {

TEST(StateRegistryTest, OneValuePerTypeAndTheFirstStays) {
  StateRegistry states;
  EXPECT_EQ(states.try_get<GameFolderState>(), nullptr);

  auto first = std::make_shared<GameFolderState>(Path("/first"));
  ASSERT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<GameFolderState>(Path("/second"))));
  ASSERT_EQ(states.try_get<GameFolderState>(), first.get());
  EXPECT_EQ(states.try_get<GameFolderState>()->dir.bytes(), "/first");

  // Other types are separate entries; registering them leaves earlier references valid.
  EXPECT_EQ(states.try_get<UpdateState>(), nullptr);
  ASSERT_TRUE(states.manage(std::make_shared<UpdateState>()));
  ASSERT_TRUE(states.manage(std::make_shared<PendingLauncher>()));
  ASSERT_TRUE(states.manage(std::make_shared<int>(7)));
  EXPECT_EQ(states.try_get<GameFolderState>(), first.get());
  EXPECT_NE(states.try_get<UpdateState>(), nullptr);
  EXPECT_NE(states.try_get<PendingLauncher>(), nullptr);
  EXPECT_EQ(*states.try_get<int>(), 7);
  EXPECT_EQ(states.try_get<long>(), nullptr) << "a type is not found under a different one";

  // The registry keeps the state alive after the registering code has let go of it.
  first.reset();
  EXPECT_EQ(states.try_get<GameFolderState>()->dir.bytes(), "/first");
}

}  // namespace
}  // namespace nimbra
