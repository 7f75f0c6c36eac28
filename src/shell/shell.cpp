#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "common/fatal.h"
#include "common/task_runtime.h"
#include "lib/page_boundary.h"
#include "lib/permissions.h"
#include "shell/app_scheme.h"
#include "shell/desktop_opener.h"
#include "shell/page_bridge.h"
#include "shell/restart.h"
#include "shell/single_instance.h"
#include "shell/window_facilities.h"

namespace nimbra {

namespace {

class Shell;

class ShellAppHandle : public AppHandle {
 public:
  explicit ShellAppHandle(Shell& shell) : shell_(shell) {}
  std::optional<Path> local_data_dir() const override;
  void request_exit(int status) override;
  void request_restart() override;
  Status open_with_desktop(const std::string& target) override {
    return open_with_desktop_opener(target);
  }

 private:
  Shell& shell_;
};

// Why the toolkit found no display, for the fatal message.
std::string display_failure_reason() {
  const char* backend = g_getenv("GDK_BACKEND");
  if (backend != nullptr && g_strcmp0(backend, "x11") != 0)
    return std::string("cannot open display (GDK_BACKEND=\"") + backend + "\")";
  const char* display = g_getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return "cannot open display: DISPLAY is not set";
  return std::string("cannot open display ") + display;
}

class Shell : public ShellContext {
 public:
  explicit Shell(ShellOptions options)
      : options_(std::move(options)),
        app_handle_(*this),
        outbox_(std::make_shared<PageOutbox>()),
        facilities_(options_.window.label,
                    options_.window.resizable && options_.window.maximizable) {}

  int run();

  AppHandle& app() override { return app_handle_; }
  StateRegistry& states() override { return *options_.states; }
  Env& env() override { return Env::system(); }
  const CommandSettings& settings() override { return settings_; }
  TaskRuntime& runtime() override {
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<TaskRuntime>(env()); });
    return *runtime_;
  }
  Result<std::shared_ptr<ProgressChannel>> make_channel(const JsonValue& ref) override {
    auto id = parse_channel_ref(ref);
    if (!id) return Err{std::move(id).error()};
    return std::shared_ptr<ProgressChannel>(std::make_shared<PageChannel>(outbox_, *id));
  }

  const std::optional<Path>& local_data_dir() const { return options_.local_data_dir; }
  // Any thread: ends the event loop; run() then returns `status` or restarts the program.
  void request_end(int status, bool restart);

 private:
  static void on_activate(GApplication*, gpointer self);
  void create_window();
  void focus_window();
  WebKitWebContext* make_web_context();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  void on_call(std::string cmd, std::string args, std::shared_ptr<Responder> responder);
  void on_window_destroyed();

  ShellOptions options_;
  ShellAppHandle app_handle_;
  std::shared_ptr<PageOutbox> outbox_;
  const CommandSettings settings_;  // the built-in ones
  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;

  // Main thread only.
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageCallReceiver> receiver_;
  // The main frame's document whose calls the gate judges.
  MainFrameRecord main_frame_;
  WindowFacilities facilities_;
  bool window_created_ = false;
  int exit_status_ = 0;
  bool restart_ = false;
};

std::optional<Path> ShellAppHandle::local_data_dir() const {
  return shell_.local_data_dir();
}
void ShellAppHandle::request_exit(int status) {
  shell_.request_end(status, false);
}
void ShellAppHandle::request_restart() {
  shell_.request_end(0, true);
}

int Shell::run() {
  g_set_prgname(options_.app_id.c_str());
  // The toolkit would end the process with status 1 when the application starts without a
  // display; the launcher rather makes that a fatal stop that says why.
  if (!gtk_init_check(nullptr, nullptr))
    fatal_stop("running the application failed: " + display_failure_reason());
  app_ = gtk_application_new(options_.app_id.c_str(), options_.unique ? G_APPLICATION_DEFAULT_FLAGS
                                                                      : G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);

  if (claim_single_instance(G_APPLICATION(app_), options_.app_id) == InstanceRole::Second) {
    hand_over_to_first_instance(G_APPLICATION(app_), options_.app_id);
    // Not unreferenced: GtkApplication releases its bus registration only inside
    // g_application_run, so disposing of it here makes GLib warn on the terminal. The process
    // ends right after, which closes its bus connection.
    return 0;
  }

  int loop_status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_object_unref(app_);
  app_ = nullptr;
  if (restart_) restart_program(env());
  return loop_status != 0 ? loop_status : exit_status_;
}

void Shell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->window_created_) {
    self->focus_window();
    return;
  }
  self->window_created_ = true;
  self->create_window();
  // The page begins to load now, but its calls are taken only by later turns of the loop, so
  // every call finds the set-up hook's work done.
  if (self->options_.setup_hook) self->options_.setup_hook(*self);
}

void Shell::focus_window() {
  if (window_ == nullptr) return;  // closing
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// The page is painted in software, without WebKit's compositor: each frame repaints only what
// changed (on the ready screen the PLAY fill's box) into the one picture of the window. With the
// compositor, every frame of the fill recomposites the window's layers through OpenGL, which on
// a machine without a GPU (Mesa's llvmpipe) costs several times the paint and keeps threads on
// every core busy (bench/README.md). The page needs no layers: it has no video, 3D or WebGL,
// draws the glow round PLAY once (playGlow.js), and blurs what lies under a dialog with filters,
// not with a backdrop filter, which only the compositor draws.
void paint_without_compositor(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Until the page paints, the window shows what the X server and the toolkit paint: by default
// black where the server fills the new window, then the theme's light grey, which lasts until
// the web process has drawn the page's first frame (most of a second on a loaded machine). Each
// of them paints `ground` instead:
// - the X server, from the moment the window maps: the window's X background. GTK 3.24 does not
//   take it from the window's style (with the style alone the window still maps black), and its
//   one setter is deprecated in GTK 3 with no replacement there; it goes with a move to GTK 4;
// - the toolkit, under the web view: the window's style;
// - the web view, until its page paints: its own background.
void paint_ground(GtkWindow* window, WebKitWebView* view, const std::string& ground) {
  if (ground.empty()) return;
  GdkRGBA colour;
  if (!gdk_rgba_parse(&colour, ground.c_str())) {
    g_warning("not a colour for the window's ground: %s", ground.c_str());
    return;
  }
  g_signal_connect_data(
      window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gtk_widget_get_window(widget), static_cast<GdkRGBA*>(data));
        G_GNUC_END_IGNORE_DEPRECATIONS
      }),
      gdk_rgba_copy(&colour),
      +[](gpointer data, GClosure*) { gdk_rgba_free(static_cast<GdkRGBA*>(data)); },
      G_CONNECT_DEFAULT);

  gchar* text = gdk_rgba_to_string(&colour);
  std::string rule = std::string("window { background-color: ") + text + "; }";
  g_free(text);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  webkit_web_view_set_background_color(view, &colour);
}

WebKitWebContext* Shell::make_web_context() {
  // The page's local storage lives under the launcher's data folder, so it survives restarts.
  std::string data_dir = options_.local_data_dir
                             ? options_.local_data_dir->join("webview").bytes()
                             : std::string(g_get_user_data_dir()) + "/" + options_.app_id;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + options_.app_id;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(context, &options_.serve);
  return context;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Every navigation, of the main frame or of any frame in it (a link, a script, a form, a
      // redirect, a dropped file or address), stays on the launcher's own origin: no other
      // document ever shows in the view. Loads of the page's own files are no navigations.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        if (self->options_.test_navigation_refused)
          self->options_.test_navigation_refused(uri != nullptr ? uri : "");
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The launcher has one window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void Shell::create_window() {
  const WindowOptions& w = options_.window;
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, w.title.c_str());
  gtk_window_set_default_size(window_, w.width, w.height);
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_decorated(window_, w.decorations);
  if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (w.icon_size > 0 && w.icon_rgba.size() == static_cast<size_t>(w.icon_size * w.icon_size * 4)) {
    GBytes* pixels = g_bytes_new(w.icon_rgba.data(), w.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, w.icon_size,
                                                w.icon_size, w.icon_size * 4);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }

  WebKitWebContext* context = make_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WindowFacilities::add_page_script(content);
  receiver_ = std::make_unique<PageCallReceiver>(
      content, outbox_, [this](std::string cmd, std::string args, std::shared_ptr<Responder> r) {
        on_call(std::move(cmd), std::move(args), std::move(r));
      });

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  paint_without_compositor(webkit_web_view_get_settings(view_));
  paint_ground(window_, view_, w.ground);
  // Nothing dropped on the window reaches the page: a dropped file or address would otherwise be
  // opened in the view (refused by the navigation policy, but not offered at all is plainer).
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  outbox_->attach(view_);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Shell*>(data);
                     switch (event) {
                       case WEBKIT_LOAD_STARTED:
                         self->main_frame_.load_started();
                         break;
                       case WEBKIT_LOAD_COMMITTED: {
                         const char* uri = webkit_web_view_get_uri(view);
                         self->main_frame_.load_committed(uri != nullptr ? uri : "");
                         break;
                       }
                       case WEBKIT_LOAD_FINISHED:
                         // Also after a failure ("load-failed" comes first), which is how
                         // WebKit ends a load that was stopped or whose answer it does not show
                         // (a type it cannot display, a download, an answer the policy ignored:
                         // "Frame load interrupted"). Without a commit, the page still showing
                         // takes its calls and messages again.
                         self->main_frame_.load_finished();
                         break;
                       default:
                         return;
                     }
                     self->outbox_->set_page_ready(self->main_frame_.calling_document() != nullptr);
                   }),
                   this);
  facilities_.attach(window_, view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shell*>(data)->on_window_destroyed();
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, options_.start_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void Shell::on_window_destroyed() {
  outbox_->detach();
  receiver_.reset();
  facilities_.detach();
  window_ = nullptr;
  view_ = nullptr;
}

void Shell::request_end(int status, bool restart) {
  struct Request {
    Shell* shell;
    int status;
    bool restart;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* request = static_cast<Request*>(data);
        Shell* self = request->shell;
        self->exit_status_ = request->status;
        self->restart_ = self->restart_ || request->restart;
        if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
        if (self->app_) g_application_quit(G_APPLICATION(self->app_));
        return G_SOURCE_REMOVE;
      },
      new Request{this, status, restart},
      [](gpointer data) { delete static_cast<Request*>(data); });
}

void Shell::on_call(std::string cmd, std::string args, std::shared_ptr<Responder> responder) {
  // The one gate for every call, the launcher's commands and the shell's facilities alike: only
  // the launcher's own page, in the main frame, commands. The address checked is that of the
  // main frame's committed document, so a document of any other origin is refused here even if
  // it got into the view. While a load is under way no document counts (MainFrameRecord).
  //
  // The frame: WebKitGTK does not say which frame sent a script message, and the handler is
  // reachable from every frame (tried with WebKitGTK 2.50: a call from a frame of the own origin
  // arrives like the main frame's). Frames need no check of their own: every navigation of every
  // frame passes the navigation policy, so a frame of another origin, an inline (srcdoc) or a data:
  // frame never loads (the display suite shows that too), and the page's policy "default-src
  // 'self'" forbids other frames as a second wall. A frame can thus only show the launcher's own
  // page, and only the page's own scripts, which make no frames, could make one.
  const std::string* document = main_frame_.calling_document();
  if (document == nullptr || page_access(*document) != PageAccess::Allow) {
    responder->reject(page_refusal_text(cmd));
    return;
  }
  if (cmd.starts_with("plugin:")) {
    // Refused before any facility sees the call.
    if (!is_facility_call_allowed(cmd, options_.window.label)) {
      responder->reject(acl_refusal_text(cmd));
      return;
    }
    facilities_.call(cmd, args, responder);
    return;
  }
  Invocation call{cmd, std::move(args), responder};
  if (!options_.handler || !options_.handler(std::move(call), *this))
    responder->reject("Command " + cmd + " not found");
}

}  // namespace

int run_shell(ShellOptions options) {
  // Left alive on purpose: deferred commands may still be running on the task runtime when the
  // loop ends, and they hold the shell's context; the process ends right after.
  auto* shell = new Shell(std::move(options));
  return shell->run();
}

}  // namespace nimbra
