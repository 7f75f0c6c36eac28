// The page boundary on the real window: the view never leaves the launcher's own page, and a
// foreign page that gets to run script in it all the same commands nothing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Sends the view to `uri` past the navigation policy: what a hole in it would allow. The shell's
// policy handler is held off for the rest of the run.
void load_past_the_policy(const std::string& uri) {
  WebKitWebView* view = shown_view();
  // (Blocking "matched" handlers needs a function or data to match; find takes the id.)
  gulong policy = g_signal_handler_find(view, G_SIGNAL_MATCH_ID,
                                        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                        nullptr, nullptr, nullptr);
  EXPECT_NE(policy, 0u);
  g_signal_handler_block(view, policy);
  webkit_web_view_load_uri(view, uri.c_str());
}

// The main frame's loads from the first one started after attach(), as the view reports them
// right after the shell has handled each event: "started", "committed <uri>", "failed <uri>",
// "finished". Calls wait for the end of a load through wait_for_end.
class LoadWatch {
 public:
  LoadWatch() = default;
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;
  // A run that timed out leaves its window behind: the watch leaves it.
  ~LoadWatch() {
    if (view_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }

  void attach(WebKitWebView* view) {
    view_ = view;
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                       static_cast<LoadWatch*>(self)->on_changed(v, event);
                     }),
                     this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                    gpointer self) -> gboolean {
                       auto* watch = static_cast<LoadWatch*>(self);
                       if (watch->started_) watch->events_.push_back(std::string("failed ") + uri);
                       return FALSE;
                     }),
                     this);
  }

  // Answers `responder` with the events as a JSON list once a load has ended since attach().
  void wait_for_end(std::shared_ptr<Responder> responder) {
    waiting_.push_back(std::move(responder));
    if (ended_) answer_waiting();
  }

  // Called when a load that committed `uri` has ended.
  std::function<void(WebKitWebView*, const std::string& uri)> on_committed_load_end;

 private:
  void on_changed(WebKitWebView* view, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
      started_ = true;
      committed_.clear();
      events_.push_back("started");
    } else if (!started_) {
      return;  // the end of a load begun before attach()
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      committed_ = webkit_web_view_get_uri(view);
      events_.push_back("committed " + committed_);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      events_.push_back("finished");
      ended_ = true;
      answer_waiting();
      if (!committed_.empty() && on_committed_load_end) on_committed_load_end(view, committed_);
    }
  }

  void answer_waiting() {
    std::string list = "[";
    for (const std::string& event : events_) {
      if (list.size() > 1) list += ',';
      list += json_quote(event);
    }
    list += "]";
    for (auto& responder : waiting_) responder->resolve(list);
    waiting_.clear();
  }

  WebKitWebView* view_ = nullptr;
  bool started_ = false;
  bool ended_ = false;
  std::string committed_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<Responder>> waiting_;
};

// Page script: `loadEnded()` answers the watched load's events once that load has ended. A call
// that reaches the shell while the load is under way is refused (no document counts then) and
// the refusal, too, waits for the end; the call is then made once more.
std::string load_ended_script() {
  std::string script = R"JS(
    const loadEnded = async () => {
      try {
        return await core.invoke('load_ended');
      } catch (e) {
        if (e !== REFUSED) throw e;
      }
      return core.invoke('load_ended');
    };
  )JS";
  script.replace(script.find("REFUSED"), 7, json_quote(page_refusal_text("load_ended")));
  return script;
}

// The handler's part for the load watch: "watch_loads" and "load_ended".
bool watch_command(Invocation& call, LoadWatch& watch) {
  if (call.command == "watch_loads") {
    watch.attach(shown_view());
    call.responder->resolve("null");
    return true;
  }
  if (call.command == "load_ended") {
    watch.wait_for_end(call.responder);
    return true;
  }
  return false;
}

TEST(PageBoundaryWindow, ALoadOfAnOwnFileThatDoesNotCommitLeavesThePageCommanding) {
  // A main-frame load of one of the page's own files whose answer the view cannot show: no
  // document replaces the page, which goes on calling and being answered.
  LoadWatch watch;
  PageRun run;
  run.handler = [&](Invocation& call, ShellContext&) { return watch_command(call, watch); };
  run.files = page_running(load_ended_script() + R"JS(
    await core.invoke('watch_loads');
    window.stillHere = true;
    location.href = '/download.bin';
    const loads = await loadEnded();
    return { loads, here: location.href, stillHere: window.stillHere };
  )JS");
  run.files["/download.bin"] = "no page";  // served as application/octet-stream

  PageResult result = run_page(run);

  // The report itself is the page's next call after the load.
  EXPECT_EQ(result.report,
            "{\"value\":{\"loads\":[\"started\",\"failed nimbra://app/download.bin\","
            "\"finished\"],\"here\":\"nimbra://app/index.html\",\"stillHere\":true}}");
}

TEST(PageBoundaryWindow, AForeignLoadThatFailsLeavesTheForeignOriginNothing) {
  // Past a hole in the navigation policy: a foreign load whose answer is not displayable leaves
  // the launcher's page showing and commanding; one that fails outright brings the view's error
  // page, committed under the foreign address, whose calls are refused.
  TestHttpServer server;
  Reply not_displayable = Reply::ok("not a page");
  not_displayable.headers = {{"Content-Type", "application/octet-stream"}};
  server.set("/download", not_displayable);
  Reply broken;
  broken.raw = "";  // the connection closes without an answer
  server.set("/broken", broken);

  LoadWatch watch;
  std::vector<std::string> taken;  // every command the dispatcher got
  // Shared with the script call's callback, which may outlive a run that timed out.
  struct ErrorPageCall {
    ShellContext* shell = nullptr;
    std::optional<std::string> reply;
  };
  auto error_page_call = std::make_shared<ErrorPageCall>();
  std::string error_page_uri;
  watch.on_committed_load_end = [&](WebKitWebView* view, const std::string& uri) {
    if (uri != server.url("/broken")) return;
    error_page_uri = uri;
    // The document showing now calls, as any script in it could.
    webkit_web_view_call_async_javascript_function(
        view,
        "return await window.webkit.messageHandlers.nimbra.postMessage("
        "{ cmd: 'from_error_page', args: '{}' });",
        -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* done, gpointer data) {
          std::unique_ptr<std::shared_ptr<ErrorPageCall>> holder(
              static_cast<std::shared_ptr<ErrorPageCall>*>(data));
          ErrorPageCall* call = holder->get();
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), done, &error);
          if (value != nullptr) {
            gchar* text = jsc_value_to_string(value);
            call->reply = text;
            g_free(text);
            g_object_unref(value);
          } else {
            call->reply = std::string("failed: ") + error->message;
            g_error_free(error);
          }
          call->shell->app().request_exit(0);
        },
        new std::shared_ptr<ErrorPageCall>(error_page_call));
  };
  PageRun run;
  std::string interim;
  run.handler = [&](Invocation& call, ShellContext& ctx) {
    error_page_call->shell = &ctx;
    taken.push_back(call.command);
    if (watch_command(call, watch)) return true;
    if (call.command == "go") {
      auto to = JsonValue::parse(call.args_json);
      const JsonValue* path = to.ok() ? to->find("path") : nullptr;
      call.responder->resolve("null");
      load_past_the_policy(server.url(path != nullptr ? path->as_string() : ""));
      return true;
    }
    if (call.command == "interim") {
      interim = call.args_json;
      call.responder->resolve("null");
      return true;
    }
    return false;
  };
  run.files = page_running(load_ended_script() + R"JS(
    await core.invoke('watch_loads');
    await core.invoke('go', { path: '/download' });
    const loads = await loadEnded();
    await core.invoke('interim', { loads, here: location.href });
    await core.invoke('go', { path: '/broken' });
    await new Promise(() => {});  // the error page replaces this page
  )JS");

  PageResult result = run_page(run);

  EXPECT_EQ(interim, "{\"loads\":[\"started\",\"failed " + server.url("/download") +
                         "\",\"finished\"],\"here\":\"nimbra://app/index.html\"}");
  EXPECT_EQ(result.report, "") << "the error page cannot report";
  EXPECT_EQ(error_page_uri, server.url("/broken"));
  EXPECT_EQ(error_page_call->reply, "-" + page_refusal_text("from_error_page"));
  for (const std::string& command : taken) EXPECT_NE(command, "from_error_page");
  EXPECT_GE(server.request_count("/broken"), 1u);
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

  // The navigations the shell refused, in order; the page's calls "refused" wait for theirs.
  std::vector<std::string> refused;
  std::vector<std::pair<std::string, std::shared_ptr<Responder>>> waiting;
  PageRun run;
  run.navigation_refused = [&](std::string_view uri) {
    refused.emplace_back(uri);
    std::erase_if(waiting, [&](auto& wait) {
      if (wait.first != uri) return false;
      wait.second->resolve("null");
      return true;
    });
  };
  run.handler = [&](Invocation& call, ShellContext&) {
    if (call.command != "refused") return false;
    auto args = JsonValue::parse(call.args_json);
    const JsonValue* uri = args.ok() ? args->find("uri") : nullptr;
    std::string wanted = uri != nullptr ? uri->as_string() : "";
    if (std::find(refused.begin(), refused.end(), wanted) != refused.end())
      call.responder->resolve("null");
    else
      waiting.emplace_back(wanted, call.responder);
    return true;
  };
  std::string body = R"JS(
    const foreign = FOREIGN;
    // Answered once the shell has refused the navigation to `uri`.
    const refused = (uri) => core.invoke('refused', { uri });
    const out = {};
    // The view opens no window for a script (its default setting): the shell is not even asked.
    const opened = window.open(foreign + '/popup.html');
    out.opened = opened === null ? 'null' : 'a window';
    const frame = document.createElement('iframe');
    frame.src = foreign + '/frame.html';
    document.body.appendChild(frame);
    await refused(frame.src);
    // Frames whose documents would be made in place: they would run script if they loaded.
    const ran = [];
    window.addEventListener('message', (event) => ran.push(event.data));
    const inline = '<script>parent.postMessage(document.URL, "*")</' + 'script>';
    const srcdoc = document.createElement('iframe');
    srcdoc.srcdoc = inline;
    document.body.appendChild(srcdoc);
    await refused('about:srcdoc');
    const data = document.createElement('iframe');
    data.src = 'data:text/html,' + encodeURIComponent(inline);
    document.body.appendChild(data);
    await refused(data.src);
    const form = document.createElement('form');
    form.action = foreign + '/form.html';
    form.method = 'get';
    document.body.appendChild(form);
    form.submit();
    await refused(foreign + '/form.html?');
    location.href = foreign + '/script.html';
    await refused(foreign + '/script.html');
    const link = document.createElement('a');
    link.href = foreign + '/link.html';
    document.body.appendChild(link);
    link.click();
    await refused(foreign + '/link.html');
    location.assign(foreign + '/redirect');
    await refused(foreign + '/redirect');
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
  const std::string foreign = server.base_url();
  EXPECT_EQ(refused, (std::vector<std::string>{
                         foreign + "/frame.html",
                         "about:srcdoc",
                         "data:text/html,%3Cscript%3Eparent.postMessage(document.URL%2C%20%22*%22)%"
                         "3C%2Fscript%3E",
                         foreign + "/form.html?",
                         foreign + "/script.html",
                         foreign + "/link.html",
                         foreign + "/redirect",
                     }));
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
      load_past_the_policy(server.url("/foreign.html"));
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
