/*
 * Assembles the start-up configuration from constants only. main_window describes the single
 * window, content_security_policy and updater_settings_json produce the texts handed to the shell,
 * and build_app_context combines them with the asset table, the icon pixels, the grant list and
 * the package identity. The only outside input is patch_base_url, which supplies the updater's
 * endpoint.
 */
#include "config/launcher_config.h"

#include <stdexcept>

#include "common/json_writer.h"
#include "common/patch_base_url.h"
#include "config/grants.h"
#include "config/icon.h"

namespace nimbra {
namespace {

// Base64 of the Minisign public-key file (comment line and key line). The matching secret key
// signs release packages and is kept off this repository.
#ifdef NIMBRA_UPDATER_PUBKEY  // a demo build's (CMake NIMBRA_UPDATER_PUBKEY)
constexpr std::string_view kUpdaterPublicKey = NIMBRA_UPDATER_PUBKEY;
#else
// Used when the build defines no key of its own, and copied unchanged into the updater settings as
// "pubkey".
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjNDQjdCNzRFM0MxODEwRApSV1FOZ2NIamRI"
    "dkxzenoxN2VneWxJenVQWXdDdGt4dEVzYUJXVTRQaXJueWN2WEpZTFRnTitVWgo=";
#endif

// Where the shell takes page calls over plain HTTP on systems without the "ipc:" scheme.
constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

// A fixed 1100 x 640 window, centred, that can be neither resized nor maximised, drawn without the
// system's frame; every other field keeps the default WindowConfig declares.
WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1100.0;
  w.height = 640.0;
  w.center = true;
  w.resizable = false;
  w.maximizable = false;
  w.decorations = false;
  return w;
}

}  // namespace

// connect-src names both the ipc: scheme and its plain-HTTP origin, so page calls are allowed
// whichever transport the shell uses; 'unsafe-inline' applies to styles only.
std::string content_security_policy() {
  return "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; script-src 'self'; connect-src 'self' ipc: " +
         std::string(kIpcHttpOrigin);
}

// The endpoint is plain concatenation: base_url "B" gives ["B/launcher/latest.json"], and a
// trailing slash on base_url is kept, giving "//".
std::string updater_settings_json(std::string_view base_url) {
  JsonWriter w;
  w.begin_object();
  w.key("endpoints")
      .begin_array()
      .string(std::string(base_url) + "/launcher/latest.json")
      .end_array();
  w.key("pubkey").string(kUpdaterPublicKey);
  w.key("windows").begin_object().key("installMode").string("passive").end_object();
  w.end_object();
  return w.take();
}

AppContext build_app_context(AssetTable assets) {
  AppContext ctx;
  LauncherConfig& c = ctx.config;
  c.product_name = std::string(kProductName);
  c.version = std::string(kLauncherVersion);
  c.identifier = std::string(kAppIdentifier);
  c.windows.push_back(main_window());
  c.content_security_policy = content_security_policy();
  c.plugin_settings.emplace("updater", updater_settings_json(patch_base_url()));

  ctx.assets = assets;
  ctx.icon.rgba = window_icon_rgba();
  // Stores the address of the program's constant grant data, so the pointer never outlives what it
  // names.
  ctx.permissions = &page_permissions();

  // Parsed from the same string stored in config.version, so the configuration and the package
  // identity always agree; a malformed NIMBRA_VERSION throws here.
  auto version = parse_semver(c.version);
  if (!version) throw std::logic_error("configured version is invalid: " + version.error());
  ctx.package.name = std::string(kProductName);
  ctx.package.version = std::move(version.value());
  ctx.package.authors = "";
  ctx.package.description = "NIMBRA \xE2\x80\x94 Quorin Online launcher";
  ctx.package.short_name = "quorin-launcher";
  return ctx;
}

}  // namespace nimbra
