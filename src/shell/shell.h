// The webview shell: one GtkApplication with one window showing the embedded page through the
// app scheme, the bridge that carries the page's command calls to the launcher's dispatcher, and
// the facilities the page calls directly (its window, the folder picker).
//
// This header is free of GTK types so that the program's entry can wire the core to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/path.h"
#include "common/result.h"
#include "lib/asset_serving.h"
#include "lib/invocation.h"
#include "lib/state_registry.h"

namespace nimbra {

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  // A CSS colour ("#rrggbb") that the window and its web view paint from the first frame until
  // the page paints; empty keeps the toolkit's own.
  std::string ground;
  // Square RGBA image, 8 bits per channel, rows from the top; empty for no icon.
  std::span<const uint8_t> icon_rgba;
  int icon_size = 0;
};

struct ShellOptions {
  // Reverse-domain application identifier: the session-bus name of the single-instance check.
  std::string app_id;
  // False runs without the single-instance check (test suites that start several shells).
  bool unique = true;
  WindowOptions window;
  // The first page of the window; "nimbra://app/index.html" for the embedded page.
  std::string start_url = "nimbra://app/index.html";
  // Answers the app scheme's requests; `path` is the URL path as requested (percent-encoded).
  std::function<Result<AssetAnswer>(std::string_view path)> serve;
  // The launcher's dispatcher: true when it took the call (and will answer it).
  std::function<bool(Invocation, ShellContext&)> handler;
  // Runs once on the main thread right after the window is created, before any call is served.
  std::function<void(ShellContext&)> setup_hook;
  // The launcher's per-user data folder (nothing when none can be found). The web view keeps
  // the page's local storage under it.
  std::optional<Path> local_data_dir;
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  // Test only: told, on the main thread, the address of every navigation the navigation policy
  // refused, right after refusing it.
  std::function<void(std::string_view uri)> test_navigation_refused;
};

// Runs the shell on the calling thread (which becomes the main thread) until the program ends.
// Returns the exit status: 0 for a second instance that handed over to the first, the status of
// AppHandle::request_exit, 0 when the window was closed. A restart request does not return: the
// process image is replaced by /proc/self/exe once the window is gone.
int run_shell(ShellOptions options);

}  // namespace nimbra
