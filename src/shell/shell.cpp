#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "common/fatal.h"
#include "common/io_error.h"
#include "common/json_value.h"
#include "common/json_writer.h"
#include "common/task_runtime.h"
#include "selfupdate/install.h"
#include "shell/desktop_opener.h"
#include "shell/page_bridge.h"
#include "shell/permissions.h"

namespace nimbra {

namespace {

// Presses of the primary button on an element that itself carries the drag-region marker move
// the window; a double press toggles maximising. Runs in the page before its own scripts; it
// publishes nothing.
constexpr const char* kDragRegionScript = R"JS((() => {
  const call = (cmd) => {
    const handler = window.webkit && window.webkit.messageHandlers.nimbra;
    if (handler) handler.postMessage({ cmd, args: '{}' }).catch(() => {});
  };
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    call(event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                            : 'plugin:window|start_dragging');
  }, true);
})();)JS";

// The origin of the embedded page, served by the app scheme.
constexpr std::string_view kAppOrigin = "nimbra://app";

// The session-bus object path GApplication uses for an application identifier.
std::string dbus_object_path(const std::string& app_id) {
  std::string path = "/";
  for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// True when a connection other than this process's own owns `name` on the session bus. False
// when that cannot be found out.
bool bus_name_has_other_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  bool other = false;
  if (reply != nullptr) {
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    const char* self = g_dbus_connection_get_unique_name(bus);
    other = self == nullptr || g_strcmp0(owner, self) != 0;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return other;
}

// The program's own command line, for the restart.
std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string json_path_text(const char* filename) {
  return json_quote(Path(filename).display());
}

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

class Shell : public ShellContext {
 public:
  explicit Shell(ShellOptions options)
      : options_(std::move(options)), app_handle_(*this), outbox_(std::make_shared<PageOutbox>()) {}

  int run();

  AppHandle& app() override { return app_handle_; }
  StateRegistry& states() override { return *options_.states; }
  TaskRuntime& runtime() override {
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<TaskRuntime>(); });
    return *runtime_;
  }
  Result<std::shared_ptr<ProgressChannel>> make_channel(std::string_view arg_json) override {
    auto id = parse_channel_ref(arg_json);
    if (!id) return Err{std::move(id).error()};
    return std::shared_ptr<ProgressChannel>(std::make_shared<PageChannel>(outbox_, *id));
  }

  const std::optional<Path>& local_data_dir() const { return options_.local_data_dir; }
  // Any thread: ends the event loop; run() then returns `status` or restarts the program.
  void request_end(int status, bool restart);

 private:
  // Fatal stop when the running launcher does not take the hand-over.
  void hand_over_to_first_instance();
  static void on_activate(GApplication*, gpointer self);
  void create_window();
  void focus_window();
  WebKitWebContext* make_web_context();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  bool showing_own_page() const;
  void on_call(std::string cmd, std::string args, std::shared_ptr<Responder> responder);
  void call_facility(const std::string& cmd, const std::string& args,
                     const std::shared_ptr<Responder>& responder);
  void start_dragging(const std::shared_ptr<Responder>& responder);
  void open_dialog(const JsonValue& options, const std::shared_ptr<Responder>& responder);
  void on_window_destroyed();
  [[noreturn]] void restart_program();

  ShellOptions options_;
  ShellAppHandle app_handle_;
  std::shared_ptr<PageOutbox> outbox_;
  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;

  // Main thread only.
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageCallReceiver> receiver_;
  GdkEvent* last_press_ = nullptr;  // the web view's last button press, for window dragging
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
  app_ = gtk_application_new(options_.app_id.c_str(), options_.unique ? G_APPLICATION_DEFAULT_FLAGS
                                                                      : G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string reason = error->message;
    g_clear_error(&error);
    // Another process holds the name but did not take the registration's calls (it hangs, or is
    // stopped): this is a second start that cannot hand over, not a missing bus. Running on
    // would put a second launcher beside the first.
    if (bus_name_has_other_owner(options_.app_id)) {
      fatal_stop("running the application failed: the running launcher did not answer: " + reason);
    }
    // A bus that refuses the name would make g_application_run end at once with status 1 and no
    // window; the launcher rather runs without the single-instance guarantee.
    g_printerr("single instance unavailable, running without it: %s\n", reason.c_str());
    g_application_set_flags(G_APPLICATION(app_), G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error))
      fatal_stop(std::string("running the application failed: ") + error->message);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    hand_over_to_first_instance();
    g_object_unref(app_);
    return 0;
  }

  int loop_status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_object_unref(app_);
  app_ = nullptr;
  if (restart_) restart_program();
  return loop_status != 0 ? loop_status : exit_status_;
}

void Shell::hand_over_to_first_instance() {
  // Activate on the first instance's application object, waiting for its reply so that a failed
  // hand-over is seen: the first instance then shows and raises its window.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  GError* error = nullptr;
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  GVariant* answer = g_dbus_connection_call_sync(
      bus, options_.app_id.c_str(), dbus_object_path(options_.app_id).c_str(),
      "org.freedesktop.Application", "Activate", g_variant_new("(a{sv})", &platform_data), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (answer == nullptr) {
    fatal_stop(std::string("running the application failed: the running launcher did not "
                           "answer: ") +
               error->message);
  }
  g_variant_unref(answer);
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
  webkit_web_context_register_uri_scheme(context, "nimbra", on_scheme_request, this, nullptr);
  return context;
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path = app_request_path(uri, kAppOrigin);
  Result<AssetAnswer> answer = err_text(std::string("asset not found: ") + uri);
  if (path && self->options_.serve) answer = self->options_.serve(*path);
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type goes into the headers as well, where the page's fetches read it.
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  if (!answer->csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", answer->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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
  WebKitUserScript* drag =
      webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drag);
  webkit_user_script_unref(drag);
  receiver_ = std::make_unique<PageCallReceiver>(
      content, outbox_, [this](std::string cmd, std::string args, std::shared_ptr<Responder> r) {
        on_call(std::move(cmd), std::move(args), std::move(r));
      });

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  outbox_->attach(view_);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Shell*>(data);
                     if (event == WEBKIT_LOAD_STARTED) self->outbox_->set_page_ready(false);
                     if (event == WEBKIT_LOAD_COMMITTED) self->outbox_->set_page_ready(true);
                   }),
                   this);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<Shell*>(data);
                     if (self->last_press_) gdk_event_free(self->last_press_);
                     self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                     return FALSE;
                   }),
                   this);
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
  if (last_press_) gdk_event_free(last_press_);
  last_press_ = nullptr;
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

void Shell::restart_program() {
  std::vector<std::string> args = own_command_line();
  if (args.empty()) args.push_back("nimbra-launcher");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Not /proc/self/exe: after a self-update that names the replaced, unlinked file.
  execv(launcher_restart_executable().c_str(), argv.data());
  fatal_stop(std::string("restarting the launcher failed: ") + IoError::from_errno(errno).text());
}

void Shell::on_call(std::string cmd, std::string args, std::shared_ptr<Responder> responder) {
  if (cmd.starts_with("plugin:")) {
    // Refused before any facility sees the call. Grants are for the application's own page: a
    // page from anywhere else gets no facility at all.
    if (!is_facility_call_allowed(cmd, options_.window.label) || !showing_own_page()) {
      responder->reject(acl_refusal_text(cmd));
      return;
    }
    call_facility(cmd, args, responder);
    return;
  }
  Invocation call{cmd, std::move(args), responder};
  if (!options_.handler || !options_.handler(std::move(call), *this))
    responder->reject("Command " + cmd + " not found");
}

bool Shell::showing_own_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && std::string_view(uri).starts_with(kAppOrigin) &&
         uri[kAppOrigin.size()] == '/';
}

void Shell::call_facility(const std::string& cmd, const std::string& args,
                          const std::shared_ptr<Responder>& responder) {
  auto parsed = JsonValue::parse(args);
  if (!parsed || !parsed->is_object()) {
    responder->reject("invalid args for command `" + cmd + "`: expected an object");
    return;
  }
  // The page has one window; a call naming another label has nothing to act on.
  const JsonValue* label = parsed->find("label");
  if (label && !(label->is_string() && label->as_string() == options_.window.label)) {
    responder->reject("window not found");
    return;
  }
  if (window_ == nullptr) {
    responder->reject("window not found");
    return;
  }
  if (cmd == "plugin:window|minimize") {
    gtk_window_iconify(window_);
    responder->resolve("null");
  } else if (cmd == "plugin:window|close") {
    responder->resolve("null");
    gtk_window_close(window_);
  } else if (cmd == "plugin:window|start_dragging") {
    start_dragging(responder);
  } else if (cmd == "plugin:window|internal_toggle_maximize") {
    // A window that may not be resized or maximised keeps its size.
    if (options_.window.resizable && options_.window.maximizable) {
      if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
      else
        gtk_window_maximize(window_);
    }
    responder->resolve("null");
  } else if (cmd == "plugin:dialog|open") {
    const JsonValue* options = parsed->find("options");
    if (options == nullptr || !options->is_object()) {
      responder->reject("command plugin:dialog|open missing required key options");
      return;
    }
    open_dialog(*options, responder);
  } else {
    responder->reject(cmd + " is not available in this launcher");
  }
}

void Shell::start_dragging(const std::shared_ptr<Responder>& responder) {
  // The drag must start from the press that is still held: a press already released (a plain
  // click) would leave the window following the pointer with no button down.
  if (last_press_ == nullptr) {
    responder->reject("no pointer press to drag the window with");
    return;
  }
  GdkDevice* device = gdk_event_get_device(last_press_);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  if (device && gdk_window)
    gdk_window_get_device_position(gdk_window, device, nullptr, nullptr, &mask);
  if (mask & GDK_BUTTON1_MASK) {
    const GdkEventButton& press = last_press_->button;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
  }
  responder->resolve("null");
}

void Shell::open_dialog(const JsonValue& options, const std::shared_ptr<Responder>& responder) {
  auto flag = [&](const char* key) {
    const JsonValue* v = options.find(key);
    return v && v->kind() == JsonValue::Kind::Bool && v->as_bool();
  };
  auto text = [&](const char* key) -> const std::string* {
    const JsonValue* v = options.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  const std::string* title = text("title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, window_,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (const std::string* start = text("defaultPath"))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());

  struct Pending {
    std::shared_ptr<Responder> responder;
    bool multiple;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Anything but an accepted choice is a cancel: the page gets null.
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          if (pending->multiple) {
            answer = "[";
            for (GSList* f = files; f; f = f->next) {
              if (f != files) answer += ',';
              answer += json_path_text(static_cast<const char*>(f->data));
            }
            answer += ']';
          } else if (files) {
            answer = json_path_text(static_cast<const char*>(files->data));
          }
          g_slist_free_full(files, g_free);
        }
        pending->responder->resolve(std::move(answer));
        g_object_unref(native);
      }),
      new Pending{responder, multiple},
      +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

int run_shell(ShellOptions options) {
  // Left alive on purpose: deferred commands may still be running on the task runtime when the
  // loop ends, and they hold the shell's context; the process ends right after.
  auto* shell = new Shell(std::move(options));
  return shell->run();
}

}  // namespace nimbra
