// The display suites' entry: they need a display and a session bus of their own (run-display.sh
// provides both) and keep every file the web view writes inside a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  nimbra::test::TempDir home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  return RUN_ALL_TESTS();
}
