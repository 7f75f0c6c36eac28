// Asking the shell to exit ends the window and the event loop, and run_shell hands the asked
// status back to the program's entry, whichever thread asked.
#include <gtest/gtest.h>

#include <thread>

#include "shell/page_harness.h"

namespace nimbra::test {
namespace {

TEST(ShellExit, RunShellReturnsTheRequestedStatus) {
  struct Case {
    bool from_worker;  // false: on the main thread, like an immediate command
    int status;
  };
  for (const Case c : {Case{false, 3}, Case{true, 42}}) {
    SCOPED_TRACE(c.from_worker ? "from a worker thread" : "from the main thread");
    PageRun run;
    run.handler = [c](Invocation& call, ShellContext& ctx) {
      if (call.command != "quit") return false;
      call.responder->resolve("null");
      if (c.from_worker) {
        std::thread([&app = ctx.app(), status = c.status] { app.request_exit(status); }).detach();
      } else {
        ctx.app().request_exit(c.status);
      }
      return true;
    };
    // The page never reports: only the exit request can end the run.
    run.files = page_running("await core.invoke('quit'); await new Promise(() => {});");
    PageResult result = run_page(run);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.report, "");
  }
}

}  // namespace
}  // namespace nimbra::test
