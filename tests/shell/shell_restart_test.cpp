// A restart ends the window and replaces the process image with the program again (same
// process, same arguments). The test runs itself as a child: the child opens a shell whose page
// asks for the restart, and the restarted child records that it came back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/page_harness.h"
#include "support/temp_dir.h"

extern char** environ;

namespace nimbra::test {
namespace {

constexpr const char* kMarkerVariable = "NIMBRA_TEST_RESTART_MARKER";
// Set in the child: both images hold the single-instance name, as the launcher does.
constexpr const char* kUniqueVariable = "NIMBRA_TEST_RESTART_UNIQUE";

TEST(ShellRestart, ChildSide) {
  const char* marker = std::getenv(kMarkerVariable);
  if (marker == nullptr) GTEST_SKIP() << "runs only as the child of RestartReplacesTheProcess";
  bool unique = std::getenv(kUniqueVariable) != nullptr;
  bool restarted = read_file(Path(marker)).has_value();
  std::ofstream(marker, std::ios::app)
      << (restarted ? "restarted " : "started ") << getpid() << "\n";
  if (restarted) {
    if (!unique) return;
    // The restarted image must be the first instance again, with a window of its own: the old
    // image's hold on the name must not make it hand over to a launcher that is gone.
    PageRun run;
    run.unique = true;
    run.files = page_running("return 'shown';");
    PageResult result = run_page(run);
    std::ofstream(marker, std::ios::app) << "page " << result.report << "\n";
    return;
  }
  PageRun run;
  run.unique = unique;
  run.handler = [](Invocation& call, ShellContext& ctx) {
    if (call.command != "restart") return false;
    call.responder->resolve("null");
    ctx.app().request_restart();
    return true;
  };
  run.files = page_running("await core.invoke('restart'); await new Promise(() => {});");
  run_page(run);
  ADD_FAILURE() << "the shell returned instead of restarting";
}

TEST(ShellRestart, RestartReplacesTheProcess) {
  if (std::getenv(kMarkerVariable)) GTEST_SKIP();
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique ? "single instance" : "without the single-instance name");
    TempDir dir;
    Path marker = dir / "marker";
    // Spawned rather than forked: this process already runs GTK's threads.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kMarkerVariable) + "=" + marker.bytes());
    if (unique) env_text.push_back(std::string(kUniqueVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = "nimbra_shell_tests", arg1 = "--gtest_filter=ShellRestart.ChildSide";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string expected =
        "started " + std::to_string(child) + "\nrestarted " + std::to_string(child) + "\n";
    if (unique) expected += "page {\"value\":\"shown\"}\n";
    EXPECT_EQ(read_file(marker).value_or(""), expected);
  }
}

}  // namespace
}  // namespace nimbra::test
