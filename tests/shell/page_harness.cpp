/*
 * Runs a real shell on a served test page and hands back what the page reports. page_running wraps
 * a test body so that its result or its error always reaches the "report" command. run_page serves
 * the test's files plus core.js and answers.js from the source tree, handles "report" itself by
 * recording its arguments and requesting exit 0, and passes other commands to the test's handler.
 * A 30 s timer ends a page that never reports, and an optional 50 ms ticker drives the test's
 * tick.
 */
#include "shell/page_harness.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/temp_dir.h"

namespace nimbra::test {

namespace {

// Only the two file types the harness writes get a named type; any other path, such as one without
// an extension, is served as opaque bytes.
std::string content_type_of(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  return "application/octet-stream";
}

}  // namespace

std::map<std::string, std::string> page_running(const std::string& body) {
  return {
      {"/index.html",
       "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title>"
       "<script type=\"module\" src=\"/test.js\"></script></head><body></body></html>"},
      {"/test.js",
       "import * as core from '/core.js';\n"
       "const run = async () => {\n" +
           body +
           "\n};\n"
           "let outcome;\n"
           "try { outcome = { value: await run() }; }\n"
           "catch (e) { outcome = { thrown: String(e) }; }\n"
           "await core.invoke('report', outcome);\n"},
  };
}

PageResult run_page(PageRun run) {
  auto core = read_file(Path(NIMBRA_SOURCE_DIR "/ui/src/shell/core.js"));
  EXPECT_TRUE(core.has_value());
  run.files["/core.js"] = core.value_or("");
  // core.js takes the page's text for an unreadable answer from ../answers.js, which has no
  // imports of its own.
  auto answers = read_file(Path(NIMBRA_SOURCE_DIR "/ui/src/answers.js"));
  EXPECT_TRUE(answers.has_value());
  run.files["/answers.js"] = answers.value_or("");

  TempDir data;
  auto result = std::make_shared<PageResult>();
  ShellOptions options;
  options.app_id = "com.nimbra.ShellTest";
  options.unique = run.unique;
  options.window.title = "shell test";
  options.window.width = 400;
  options.window.height = 300;
  options.local_data_dir = run.data_dir ? *run.data_dir : data.path();
  // The lambda copies the file map, so changes to run.files after this point do not reach the
  // page; a path with no entry answers an error.
  options.serve = [files = run.files](std::string_view path) -> Result<AssetAnswer> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return err_text("asset not found: " + std::string(path));
    return AssetAnswer{it->first, it->second, content_type_of(it->first), ""};
  };
  // A serve function from the test replaces the file map entirely, so the core.js and answers.js
  // added above are not served unless it serves them itself.
  if (run.serve) options.serve = run.serve;
  // "report" is always handled here first, so a test handler never sees it; other commands go to
  // the test's handler, or are declined with false when there is none.
  options.handler = [result, handler = run.handler](Invocation call, ShellContext& ctx) {
    if (call.command == "report") {
      result->report = call.args_json;
      call.responder->resolve("null");
      ctx.app().request_exit(0);
      return true;
    }
    return handler ? handler(call, ctx) : false;
  };
  options.setup_hook = run.setup_hook;
  options.test_navigation_refused = run.navigation_refused;

  // A page that never reports ends the run after 30 s with an empty report.
  auto timed_out = std::make_shared<bool>(false);
  guint guard = g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        ADD_FAILURE() << "the test page did not report within 30 s";
        if (GApplication* app = g_application_get_default()) g_application_quit(app);
        return G_SOURCE_REMOVE;
      },
      timed_out.get());
  std::optional<guint> ticker;
  auto tick = std::make_shared<std::function<void()>>(run.tick);
  if (run.tick) {
    ticker = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        tick.get());
  }
  result->exit_status = run_shell(std::move(options));
  // Once the timeout has fired, its source has already removed itself by returning
  // G_SOURCE_REMOVE, so removing it again is skipped.
  if (!*timed_out) g_source_remove(guard);
  if (ticker) g_source_remove(*ticker);
  return *result;
}

}  // namespace nimbra::test
