// The shell's facilities that the page calls directly ("plugin:window|..." and
// "plugin:dialog|open"), once the page boundary and the grant list have let the call through:
// minimising and closing the window, moving it by the title bar's drag region, the maximise
// toggle, and the file and folder picker.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "lib/invocation.h"

namespace nimbra {

// Main thread only.
class WindowFacilities {
 public:
  // `may_maximize`: false keeps the window's size on the maximise toggle.
  WindowFacilities(std::string window_label, bool may_maximize);
  ~WindowFacilities();
  WindowFacilities(const WindowFacilities&) = delete;
  WindowFacilities& operator=(const WindowFacilities&) = delete;

  // The drag-region script: presses on elements marked "data-drag-region" call the facilities.
  static void add_page_script(WebKitUserContentManager* content);

  // The window the calls act on and the view whose presses start a drag; detach() once the
  // window is gone (calls are then answered "window not found").
  void attach(GtkWindow* window, WebKitWebView* view);
  void detach();

  // One facility call with its argument JSON text.
  void call(const std::string& cmd, const std::string& args,
            const std::shared_ptr<Responder>& responder);

 private:
  void start_dragging(const std::shared_ptr<Responder>& responder);

  std::string window_label_;
  bool may_maximize_;
  GtkWindow* window_ = nullptr;
  GdkEvent* last_press_ = nullptr;  // the web view's last button press, for window dragging
};

}  // namespace nimbra
