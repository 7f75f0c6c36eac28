#include "lib/server_commands.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/fake_env.h"
#include "updater/patch_fixture.h"

namespace nimbra {
namespace {

TEST(ServerCommands, AnswerThroughTheBlockingPool) {
  test::TestHttpServer server;
  test::FakeEnv env;
  TaskRuntime runtime(env);
  CommandSettings settings;
  settings.patch_base_url = server.base_url();
  test::publish(server, "1", {{"a", "1234"}, {"b", "1234"}});
  server.set("/dev/notes/index.json",
             test::Reply::ok(R"({"notes":[{"id":"n1","sections":[{"name":"","items":["x"]}]}]})"));

  auto size = client_size_command(env, runtime, settings);
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(to_json(*size), "8");

  auto notes = patch_notes_command(env, runtime, settings);
  ASSERT_TRUE(notes.ok()) << notes.error();
  EXPECT_EQ(
      to_json(*notes),
      R"([{"id":"n1","created":"","title":"","intro":"","sections":[{"name":"","items":["x"]}]}])");

  server.set("/dev/manifest-linux.json", test::Reply::ok("[]"));
  auto broken = client_size_command(env, runtime, settings);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("The patch list is broken: ")) << broken.error();
}

}  // namespace
}  // namespace nimbra
