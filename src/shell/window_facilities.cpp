#include "shell/window_facilities.h"

#include "common/json_value.h"
#include "shell/dialogs.h"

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

}  // namespace

WindowFacilities::WindowFacilities(std::string window_label, bool may_maximize)
    : window_label_(std::move(window_label)), may_maximize_(may_maximize) {}

WindowFacilities::~WindowFacilities() {
  detach();
}

void WindowFacilities::add_page_script(WebKitUserContentManager* content) {
  WebKitUserScript* drag =
      webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drag);
  webkit_user_script_unref(drag);
}

void WindowFacilities::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<WindowFacilities*>(data);
                     if (self->last_press_) gdk_event_free(self->last_press_);
                     self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                     return FALSE;
                   }),
                   this);
}

void WindowFacilities::detach() {
  if (last_press_) gdk_event_free(last_press_);
  last_press_ = nullptr;
  window_ = nullptr;
}

void WindowFacilities::call(const std::string& cmd, const std::string& args,
                            const std::shared_ptr<Responder>& responder) {
  auto parsed = JsonValue::parse(args);
  if (!parsed || !parsed->is_object()) {
    responder->reject("invalid args for command `" + cmd + "`: expected an object");
    return;
  }
  // The page has one window; a call naming another label has nothing to act on.
  const JsonValue* label = parsed->find("label");
  if (label && !(label->is_string() && label->as_string() == window_label_)) {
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
    if (may_maximize_) {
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
    open_file_dialog(window_, *options, responder);
  } else {
    responder->reject(cmd + " is not available in this launcher");
  }
}

void WindowFacilities::start_dragging(const std::shared_ptr<Responder>& responder) {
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

}  // namespace nimbra
