// The page boundary on the real window: the view never leaves the launcher's own page, and a
// foreign page that gets to run script in it all the same commands nothing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "common/json_value.h"
#include "common/json_writer.h"
#include "lib/dispatcher.h"
#include "lib/page_boundary.h"
#include "lib/startup.h"
#include "shell/page_harness.h"
#include "support/compact_json.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace nimbra::test {
namespace {

// The launcher's web view (the harness shows one window).
WebKitWebView* shown_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

// A page of another origin that tries to command the launcher the moment it runs, and sends what
// it got to its own server's "/result" (it cannot report through the launcher).
constexpr const char* kForeignPage = R"HTML(<!doctype html><html><body><script>
const handler = window.webkit && window.webkit.messageHandlers.nimbra;
const call = (cmd, args) => handler
    ? handler.postMessage({ cmd, args: JSON.stringify(args) }).then(String, (e) => 'threw ' + e)
    : Promise.resolve('no handler');
(async () => {
  const out = {};
  out.set = await call('set_game_folder', { picked: PICKED });
  out.folder = await call('game_folder', {});
  out.cancel = await call('cancel_update', {});
  out.minimize = await call('plugin:window|minimize', { label: 'main' });
  out.report = await call('report', { value: 'foreign' });
  await fetch('/result?' + encodeURIComponent(JSON.stringify(out)));
  // While a navigation to the launcher's page is under way, this document still runs and calls;
  // none of these calls may pass for the launcher's page.
  location.href = 'nimbra://app/index.html';
  for (;;) {
    call('set_game_folder', { picked: PICKED });
    await new Promise((r) => setTimeout(r, 2));
  }
})();
</script></body></html>)HTML";

TEST(PageBoundaryWindow, TheViewStaysOnTheLaunchersPage) {
  TestHttpServer server;
  // Any of these pages, once shown, would end the run without the own page's report.
  for (const char* path : {"/popup.html", "/frame.html", "/form.html", "/script.html", "/link.html",
                           "/redirected.html"}) {
    server.set(path, Reply::ok("<!doctype html><title>elsewhere</title>"));
  }
  server.set("/redirect", Reply::redirect(302, server.url("/redirected.html")));

  PageRun run;
  std::string body = R"JS(
    const foreign = FOREIGN;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const out = {};
    const opened = window.open(foreign + '/popup.html');
    out.opened = opened === null ? 'null' : 'a window';
    const frame = document.createElement('iframe');
    frame.src = foreign + '/frame.html';
    document.body.appendChild(frame);
    // Frames whose documents would be made in place: they would run script if they loaded.
    const ran = [];
    window.addEventListener('message', (event) => ran.push(event.data));
    const inline = '<script>parent.postMessage(document.URL, "*")</' + 'script>';
    const srcdoc = document.createElement('iframe');
    srcdoc.srcdoc = inline;
    document.body.appendChild(srcdoc);
    const data = document.createElement('iframe');
    data.src = 'data:text/html,' + encodeURIComponent(inline);
    document.body.appendChild(data);
    const form = document.createElement('form');
    form.action = foreign + '/form.html';
    form.method = 'get';
    document.body.appendChild(form);
    form.submit();
    await sleep(1500);
    location.href = foreign + '/script.html';
    await sleep(1500);
    const link = document.createElement('a');
    link.href = foreign + '/link.html';
    document.body.appendChild(link);
    link.click();
    await sleep(1500);
    location.assign(foreign + '/redirect');
    await sleep(1500);
    // A refused frame stays an empty document of this page's own origin.
    out.frame = frame.contentDocument ? frame.contentDocument.URL : 'another origin';
    out.framesThatRan = ran;
    out.here = location.href;
    return out;
  )JS";
  body.replace(body.find("FOREIGN"), 7, json_quote(server.base_url()));
  run.files = page_running(body);

  PageResult result = run_page(run);

  auto report = JsonValue::parse(result.report);
  ASSERT_TRUE(report.ok()) << result.report;
  EXPECT_EQ(test::compact_json(*report),
            "{\"value\":{\"opened\":\"null\",\"frame\":\"about:blank\",\"framesThatRan\":[],"
            "\"here\":\"nimbra://app/index.html\"}}");
  // Refused before any request left: nothing of the other origin was even fetched.
  for (const char* path : {"/popup.html", "/frame.html", "/form.html", "/script.html", "/link.html",
                           "/redirect", "/redirected.html"}) {
    EXPECT_EQ(server.request_count(path), 0u) << path;
  }
}

TEST(PageBoundaryWindow, AForeignPageThatRunsScriptCommandsNothing) {
  TempDir data, games;
  const Path chosen = games / "chosen";
  const Path foreign_pick = games / "foreign-pick";
  TestHttpServer server;
  std::string foreign = kForeignPage;
  for (size_t at; (at = foreign.find("PICKED")) != std::string::npos;)
    foreign.replace(at, 6, json_quote(foreign_pick.display()));
  server.set("/foreign.html", Reply::ok(foreign));
  server.set("/result", Reply::ok("{}"));

  std::atomic<ShellContext*> shell{nullptr};
  std::optional<std::string> settings_before_foreign;
  std::vector<std::string> dispatched;  // the arguments of every call the dispatcher got
  bool sent_away = false;
  int ticks_since_result = 0;
  PageRun run;
  run.data_dir = data.path();
  run.setup_hook = [](ShellContext& ctx) {
    register_core_states(ctx.states());
    run_setup_hook(ctx.app(), ctx.states());
  };
  run.handler = [&](Invocation& call, ShellContext& ctx) {
    shell = &ctx;
    if (call.command == "go_foreign" && sent_away) {
      call.responder->resolve("null");  // the launcher's page again, after the foreign one
      return true;
    }
    if (call.command == "go_foreign") {
      sent_away = true;
      // What a hole in the navigation policy would allow: the policy's handler is held off and
      // the view is sent to the other origin.
      settings_before_foreign = read_file(data / "settings.json");
      call.responder->resolve("null");
      WebKitWebView* view = shown_view();
      // (Blocking "matched" handlers needs a function or data to match; find takes the id.)
      gulong policy = g_signal_handler_find(view, G_SIGNAL_MATCH_ID,
                                            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                            0, nullptr, nullptr, nullptr);
      EXPECT_NE(policy, 0u);
      g_signal_handler_block(view, policy);
      webkit_web_view_load_uri(view, server.url("/foreign.html").c_str());
      return true;
    }
    dispatched.push_back(call.args_json);
    return handle_invoke(std::move(call), ctx);
  };
  // Ends 2 s after the foreign page sent its results: its last call has been handled by then.
  run.tick = [&] {
    if (server.request_count("/result") > 0 && ++ticks_since_result == 40 &&
        shell.load() != nullptr)
      shell.load()->app().request_exit(0);
  };
  // The own page may: it sets a folder (so the settings file exists and the wiring is proven;
  // with "picked" twice, the last one counts, as in nimbra-cmd), then hands the view over.
  std::string args = "{\"picked\":" + json_quote((games / "decoy").display()) +
                     ",\"picked\":" + json_quote(chosen.display()) + "}";
  std::string body = R"JS(
    const set = await window.webkit.messageHandlers.nimbra.postMessage(
        { cmd: 'set_game_folder', args: ARGS });
    await core.invoke('go_foreign');
    await new Promise(() => {});  // the view leaves this page now
    return set;
  )JS";
  body.replace(body.find("ARGS"), 4, json_quote(args));
  run.files = page_running(body);

  PageResult result = run_page(run);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.report, "") << "the own page never got to report";
  ASSERT_FALSE(dispatched.empty());
  for (const std::string& args : dispatched)
    EXPECT_EQ(args.find("foreign-pick"), std::string::npos) << "the dispatcher got " << args;
  ASSERT_TRUE(settings_before_foreign.has_value());
  EXPECT_NE(settings_before_foreign->find("chosen"), std::string::npos) << *settings_before_foreign;
  EXPECT_EQ(settings_before_foreign->find("decoy"), std::string::npos) << *settings_before_foreign;
  EXPECT_EQ(read_file(data / "settings.json"), settings_before_foreign) << "byte for byte";
  EXPECT_FALSE(read_file(foreign_pick).has_value());

  EXPECT_EQ(server.request_count("/foreign.html"), 1u);
  std::vector<Request> results = server.requests("/result");
  ASSERT_EQ(results.size(), 1u);
  std::string query = results[0].target.substr(results[0].target.find('?') + 1);
  gchar* decoded = g_uri_unescape_string(query.c_str(), nullptr);
  auto out = JsonValue::parse(decoded ? decoded : "");
  g_free(decoded);
  ASSERT_TRUE(out.ok());
  for (const char* cmd :
       {"set_game_folder", "game_folder", "cancel_update", "plugin:window|minimize", "report"}) {
    SCOPED_TRACE(cmd);
    std::string key = std::string(cmd) == "set_game_folder"          ? "set"
                      : std::string(cmd) == "game_folder"            ? "folder"
                      : std::string(cmd) == "cancel_update"          ? "cancel"
                      : std::string(cmd) == "plugin:window|minimize" ? "minimize"
                                                                     : "report";
    const JsonValue* answer = out->find(key);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(test::compact_json(*answer), json_quote("-" + page_refusal_text(cmd)));
  }
}

void give_dragged_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer uri) {
  gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// What became of the drag, as the source saw it.
struct DragRecord {
  bool begun = false;
  std::string ended = "not ended";  // "dropped", or how it failed
};

// A small window at the screen's top left that offers `uri` for dragging; `record` must outlive
// it.
GtkWidget* make_drag_source(const std::string& uri, DragRecord* record) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, targets, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect_data(
      source, "drag-data-get", G_CALLBACK(give_dragged_uri), g_strdup(uri.c_str()),
      +[](gpointer data, GClosure*) { g_free(data); }, G_CONNECT_DEFAULT);
  g_signal_connect(source, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer r) {
                     static_cast<DragRecord*>(r)->begun = true;
                   }),
                   record);
  g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer r) {
                     auto* rec = static_cast<DragRecord*>(r);
                     if (rec->ended == "not ended") rec->ended = "dropped";
                   }),
                   record);
  g_signal_connect(
      source, "drag-failed",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer r) -> gboolean {
        static_cast<DragRecord*>(r)->ended =
            result == GTK_DRAG_RESULT_NO_TARGET ? "no target" : "failed otherwise";
        return TRUE;  // no animation of the drag going back
      }),
      record);
  gtk_widget_show_all(window);
  return window;
}

TEST(PageBoundaryWindow, ADropOnTheWindowDoesNothing) {
  TestHttpServer server;
  server.set("/dropped.html", Reply::ok("<!doctype html><title>elsewhere</title>"));
  GtkWidget* source = nullptr;
  DragRecord record;
  PageRun run;
  run.handler = [&](Invocation& call, ShellContext&) {
    if (call.command == "drag_outcome") {
      // Where the pointer was let go: over the launcher's view, or the check proves nothing.
      GtkWidget* view = GTK_WIDGET(shown_view());
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
      int x = -1, y = -1;
      gdk_window_get_device_position(gtk_widget_get_window(view), gdk_seat_get_pointer(seat), &x,
                                     &y, nullptr);
      bool over_view = x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(view) &&
                       y < gtk_widget_get_allocated_height(view);
      std::string outcome = "{\"begun\":";
      outcome.append(record.begun ? "true" : "false")
          .append(",\"ended\":")
          .append(json_quote(record.ended))
          .append(",\"overView\":")
          .append(over_view ? "true" : "false")
          .append("}");
      call.responder->resolve(outcome);
      return true;
    }
    if (call.command != "drag") return false;
    source = make_drag_source(server.url("/dropped.html"), &record);
    // A real drag with the pointer: from the source window onto the middle of the launcher's
    // window (centred on the 1920 x 1080 screen), answered once the pointer is let go.
    const char* argv[] = {"xdotool",   "sleep",   "0.5",       "mousemove", "50",        "50",
                          "mousedown", "1",       "sleep",     "0.2",       "mousemove", "70",
                          "70",        "sleep",   "0.2",       "mousemove", "950",       "530",
                          "sleep",     "0.3",     "mousemove", "960",       "540",       "sleep",
                          "0.3",       "mouseup", "1",         nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, &error)) {
      call.responder->reject(error->message);
      g_error_free(error);
      return true;
    }
    auto* responder = new std::shared_ptr<Responder>(call.responder);
    g_child_watch_add(
        pid,
        +[](GPid child, gint status, gpointer data) {
          auto* r = static_cast<std::shared_ptr<Responder>*>(data);
          (*r)->resolve(std::to_string(status));
          delete r;
          g_spawn_close_pid(child);
        },
        responder);
    return true;
  };
  run.files = page_running(R"JS(
    const seen = new Set();
    for (const type of ['dragenter', 'dragover', 'drop'])
      document.addEventListener(type, (event) => seen.add(event.type), true);
    const dragged = await core.invoke('drag');
    await new Promise((r) => setTimeout(r, 1500));
    const outcome = await core.invoke('drag_outcome');
    return { dragged, outcome, seen: [...seen], here: location.href };
  )JS");

  PageResult result = run_page(run);

  EXPECT_EQ(result.report,
            "{\"value\":{\"dragged\":0,\"outcome\":{\"begun\":true,\"ended\":\"no target\","
            "\"overView\":true},"
            "\"seen\":[],\"here\":\"nimbra://app/index.html\"}}");
  EXPECT_EQ(server.request_count("/dropped.html"), 0u);
  if (source != nullptr) gtk_widget_destroy(source);
}

}  // namespace
}  // namespace nimbra::test
