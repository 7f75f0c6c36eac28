#include "common/xdg_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::ScopedEnv;

// Both rules under one environment each: they agree while XDG_DATA_HOME or HOME is usable, and
// part ways only without either, where the data folder takes the account's home folder and the
// data home of the environment stays relative.
TEST(XdgDirsTest, DataFolderAndEnvironmentDataHome) {
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  std::string account_home = account->pw_dir;

  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::string data_folder;  // local_data_dir_for("com.x.app")
    std::string from_environment;
  };
  const Case cases[] = {
      {"/data", "/home/q", "/data/com.x.app", "/data"},
      {"/data/", "/home/q", "/data/com.x.app", "/data/"},
      {"/data", std::nullopt, "/data/com.x.app", "/data"},
      {"", "/home/q", "/home/q/.local/share/com.x.app", "/home/q/.local/share"},
      {"relative/data", "/home/q", "/home/q/.local/share/com.x.app", "/home/q/.local/share"},
      {std::nullopt, "/home/q", "/home/q/.local/share/com.x.app", "/home/q/.local/share"},
      {std::nullopt, "/home/q/", "/home/q/.local/share/com.x.app", "/home/q/.local/share"},
      {std::nullopt, "/", "/.local/share/com.x.app", "/.local/share"},
      {std::nullopt, "", account_home + "/.local/share/com.x.app", ".local/share"},
      {std::nullopt, std::nullopt, account_home + "/.local/share/com.x.app", ".local/share"},
      {"relative/data", "", account_home + "/.local/share/com.x.app", ".local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    auto dir = local_data_dir_for("com.x.app");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->bytes(), c.data_folder);
    EXPECT_EQ(xdg_data_home_from_environment().bytes(), c.from_environment);
  }
}

}  // namespace
}  // namespace nimbra
