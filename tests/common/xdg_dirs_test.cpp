#include "common/xdg_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::ScopedEnv;

TEST(XdgDirsTest, LocalDataDirRule) {
  const passwd* account = getpwuid(getuid());
  ASSERT_NE(account, nullptr);
  std::string account_home = account->pw_dir;

  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::string want;
  };
  const Case cases[] = {
      {"/data", "/home/q", "/data/com.x.app"},
      {"/data/", "/home/q", "/data/com.x.app"},
      {"", "/home/q", "/home/q/.local/share/com.x.app"},
      {"relative/data", "/home/q", "/home/q/.local/share/com.x.app"},
      {std::nullopt, "/home/q", "/home/q/.local/share/com.x.app"},
      {std::nullopt, "/", "/.local/share/com.x.app"},
      {std::nullopt, "", account_home + "/.local/share/com.x.app"},
      {std::nullopt, std::nullopt, account_home + "/.local/share/com.x.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    auto dir = local_data_dir_for("com.x.app");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->bytes(), c.want);
  }
}

}  // namespace
}  // namespace nimbra
