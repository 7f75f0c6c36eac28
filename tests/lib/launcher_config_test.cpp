/*
 * Tests check the launcher's fixed configuration: the content security policy text, the values
 * build_app_context places in the AppContext, the updater plugin's settings JSON, and the
 * generated window icon. Each test is independent and reads only the values those functions
 * return. The updater test decodes the public key in two layers with a local Base64 decoder, so it
 * checks the key file's layout without comparing key bytes. The icon test reads only the alpha
 * channel of a 32 by 32 RGBA buffer.
 */
#include "config/launcher_config.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/json_value.h"
#include "common/patch_base_url.h"
#include "config/grants.h"
#include "config/icon.h"
#include "lib/startup.h"
#include "lib/states.h"
#include "support/compact_json.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

// Decodes standard Base64 by adding 6 bits per character to an accumulator and emitting a byte
// whenever at least 8 bits are pending. Four characters give 24 bits and so 3 bytes; two
// characters give 12 bits, one byte, and 4 bits are dropped. The first '=' ends decoding. A
// character outside the alphabet returns a marker string instead of throwing, so a malformed key
// fails the later prefix and size checks.
std::string base64_decode(std::string_view text) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return "<not base64>";
    // The accumulator keeps shifting, and older bits fall off its top. That is harmless because at
    // most 13 bits are ever pending: 5 left over plus the 6 just added, and only those are read.
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

TEST(LauncherConfig, ContentSecurityPolicyText) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost");
}

TEST(LauncherConfig, ContextHoldsTheConfiguredValues) {
  AssetFile file{"/index.html", "x"};
  AssetTable assets{std::span<const AssetFile>(&file, 1), {}, {}};
  // The table holds a single file, so the size check below shows the context carries exactly the
  // assets it was given.
  AppContext ctx = build_app_context(assets);

  EXPECT_EQ(ctx.config.product_name, "NIMBRA Launcher");
  EXPECT_EQ(ctx.config.version, "0.1.11");
  EXPECT_EQ(ctx.config.identifier, "com.nimbra.launcher");
  EXPECT_EQ(ctx.config.content_security_policy, content_security_policy());
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "NIMBRA Launcher");
  EXPECT_EQ(w.width, 1100.0);
  EXPECT_EQ(w.height, 640.0);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_FALSE(w.decorations);

  EXPECT_EQ(ctx.package.name, "NIMBRA Launcher");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 11, "", ""}));
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description, "NIMBRA \xE2\x80\x94 Quorin Online launcher");
  EXPECT_EQ(ctx.package.short_name, "quorin-launcher");

  ASSERT_EQ(ctx.assets.files.size(), 1u);
  EXPECT_EQ(ctx.assets.files[0].path, "/index.html");
  // This compares data pointers, so the context must refer to the same icon storage that
  // window_icon_rgba returns, not an equal buffer elsewhere.
  EXPECT_EQ(ctx.icon.rgba.data(), window_icon_rgba().data());
  // This is also an identity check: the context must point at the object page_permissions returns.
  EXPECT_EQ(ctx.permissions, &page_permissions());
}

TEST(LauncherConfig, UpdaterSettings) {
  // The updater settings do not depend on the assets, so an empty table is enough.
  AppContext ctx = build_app_context({});
  ASSERT_EQ(ctx.config.plugin_settings.size(), 1u);
  // plugin_settings maps a plugin name to JSON text, and updater must be the only entry.
  auto settings = JsonValue::parse(ctx.config.plugin_settings.at("updater"));
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->members().size(), 3u);

  const JsonValue* endpoints = settings->find("endpoints");
  ASSERT_TRUE(endpoints && endpoints->is_array());
  ASSERT_EQ(endpoints->items().size(), 1u);
  EXPECT_EQ(endpoints->items()[0].as_string(),
            std::string(NIMBRA_PATCH_BASE_URL) + "/launcher/latest.json");

  const JsonValue* windows = settings->find("windows");
  ASSERT_TRUE(windows);
  EXPECT_EQ(test::compact_json(*windows), R"({"installMode":"passive"})");

  // A Minisign public-key file: a comment line, then "Ed" + key id + 32-byte key in Base64.
  const JsonValue* pubkey = settings->find("pubkey");
  ASSERT_TRUE(pubkey && pubkey->is_string());
  // 152 Base64 characters encode 152 / 4 * 3 = 114 bytes of key file.
  EXPECT_EQ(pubkey->as_string().size(), 152u);
  std::string file = base64_decode(pubkey->as_string());
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  std::string key_line = file.substr(newline + 1);
  // The key line must end with a newline. It is removed before decoding because '\n' is outside
  // the alphabet and would produce the marker string.
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  std::string key = base64_decode(key_line);
  // 42 bytes are the 2-byte "Ed" prefix, 8 bytes of key id and the 32-byte key.
  EXPECT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(LauncherConfig, EndpointFollowsTheBaseUrl) {
  // updater_settings_json takes the base URL, and the endpoint must be that URL with
  // /launcher/latest.json appended.
  auto settings = JsonValue::parse(updater_settings_json("http://127.0.0.1:8123"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->find("endpoints")->items()[0].as_string(),
            "http://127.0.0.1:8123/launcher/latest.json");
}

TEST(LauncherConfig, IconIsARoundBadgeWithHardEdges) {
  auto rgba = window_icon_rgba();
  // 4096 = 32 * 32 pixels * 4 bytes each.
  ASSERT_EQ(rgba.size(), 4096u);
  // Pixel (x, y) begins at byte (y * 32 + x) * 4, and its alpha is the fourth byte. For (16, 16)
  // that is (16 * 32 + 16) * 4 + 3 = 2115.
  auto alpha = [&](int x, int y) { return rgba[static_cast<size_t>((y * 32 + x) * 4 + 3)]; };
  int opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Every alpha must be fully clear or fully opaque, with no partly transparent edge pixels; a
      // failure reports the pixel.
      ASSERT_TRUE(alpha(x, y) == 0 || alpha(x, y) == 255) << x << "," << y;
      opaque += alpha(x, y) == 255;
    }
  }
  // The corners lie outside any disc centred in the square, so they must be transparent.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // Roughly a disc of radius 16: pi * 16^2 ~ 804 pixels.
  EXPECT_GT(opaque, 700);
  // The bounds leave about 100 pixels of slack either side of the disc's area.
  EXPECT_LT(opaque, 900);
}

}  // namespace
}  // namespace nimbra
