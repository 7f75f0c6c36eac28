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

TEST(ShellRestart, ChildSide) {
  const char* marker = std::getenv(kMarkerVariable);
  if (marker == nullptr) GTEST_SKIP() << "runs only as the child of RestartReplacesTheProcess";
  bool restarted = read_file(Path(marker)).has_value();
  std::ofstream(marker, std::ios::app)
      << (restarted ? "restarted " : "started ") << getpid() << "\n";
  if (restarted) return;
  PageRun run;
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
  TempDir dir;
  Path marker = dir / "marker";
  // Spawned rather than forked: this process already runs GTK's threads.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kMarkerVariable) + "=" + marker.bytes());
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
  EXPECT_EQ(read_file(marker).value_or(""),
            "started " + std::to_string(child) + "\nrestarted " + std::to_string(child) + "\n");
}

}  // namespace
}  // namespace nimbra::test
