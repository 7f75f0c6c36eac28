// The page's local storage lives under the launcher's data folder and survives a restart.
#include <gtest/gtest.h>

#include "shell/page_harness.h"
#include "support/temp_dir.h"

namespace nimbra::test {
namespace {

TEST(PageStorage, LocalStorageSurvivesARestart) {
  TempDir data;
  PageRun first;
  first.data_dir = data.path();
  first.files = page_running(R"JS(
    const before = localStorage.getItem('autoStart');
    localStorage.setItem('autoStart', '1');
    return before;
  )JS");
  EXPECT_EQ(run_page(first).report, "{\"value\":null}");

  PageRun second;
  second.data_dir = data.path();
  second.files = page_running("return localStorage.getItem('autoStart');");
  EXPECT_EQ(run_page(second).report, "{\"value\":\"1\"}");

  PageRun elsewhere;  // another data folder does not see it
  elsewhere.files = page_running("return localStorage.getItem('autoStart');");
  EXPECT_EQ(run_page(elsewhere).report, "{\"value\":null}");
}

}  // namespace
}  // namespace nimbra::test
