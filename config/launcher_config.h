// The application configuration: everything the shell must know before its event loop starts,
// fixed when the program is built. build_app_context assembles it once, at start-up, into the
// read-only AppContext that the shell owns from then on.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/semver.h"
#include "config/asset_table.h"

namespace nimbra {

inline constexpr std::string_view kProductName = "NIMBRA Launcher";
// CMake's project(VERSION), or a demo build's NIMBRA_LAUNCHER_VERSION; the page's build states
// the same one in its footer.
#ifndef NIMBRA_VERSION
#error "NIMBRA_VERSION must name the launcher's version"
#endif
inline constexpr std::string_view kLauncherVersion = NIMBRA_VERSION;
// Names the per-user data folder and the single-instance bus name.
inline constexpr std::string_view kAppIdentifier = "com.nimbra.launcher";
inline constexpr std::string_view kMainWindowLabel = "main";
// The stage's ground, written as the page's stylesheet writes it for the root, the body and the
// stage. The window and its web view paint it as well, from the window's first frame until the
// page paints, so that a start never shows the toolkit's light default before the dark page.
// The embedded page's tests check that the stylesheet agrees.
inline constexpr std::string_view kStageGround = "#07070b";

// The one window. Every key not here keeps the shell's default: the shell creates the window
// shown and focused, and its own minimise and close work.
struct WindowConfig {
  std::string label;
  std::string url;  // the page, relative to the embedded page's root
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
};

struct LauncherConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  // Facility name -> its settings as a compact JSON text. Only "updater" has settings.
  std::map<std::string, std::string> plugin_settings;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// 32 x 32 pixels, 8-bit RGBA, rows from the top; every alpha is 0 or 255.
struct WindowIcon {
  static constexpr int kWidth = 32;
  static constexpr int kHeight = 32;
  std::span<const uint8_t> rgba;
};

// The page's grant list and permission catalogue, defined with the page permissions.
struct PagePermissions;

struct AppContext {
  LauncherConfig config;
  AssetTable assets;
  WindowIcon icon;
  PackageIdentity package;
  const PagePermissions* permissions = nullptr;  // constant data of the program
};

// The content security policy: six directives joined by "; ".
std::string content_security_policy();

// The "updater" facility settings (doc/settings.md): one endpoint (`base_url`, the patch server's,
// followed by "/launcher/latest.json"), the Minisign public key, and the installer mode for
// Windows.
std::string updater_settings_json(std::string_view base_url);

// Reads no file and no environment variable. A configured version that is no semantic version is
// a programming error: it throws, which start-up turns into a fatal stop.
AppContext build_app_context(AssetTable assets);

}  // namespace nimbra
