// The page as compiled into the program, checked against the files that Vite built and that
// tools/pack-assets packed (NIMBRA_BINARY_DIR/ui-dist).
#include "config/asset_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "config/launcher_config.h"
#include "lib/asset_serving.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

const fs::path kDist = fs::path(NIMBRA_BINARY_DIR) / "ui-dist";

std::string sha256_base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64];
  int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), n);
}

std::string decoded(std::string_view path) {
  Result<AssetAnswer> answer = serve_asset(embedded_assets(), path, "");
  EXPECT_TRUE(answer.ok()) << path;
  EXPECT_EQ(answer.ok() ? answer->path : "", path) << "served by another file";
  return answer.ok() ? answer->body : "";
}

std::vector<std::string> table_paths(std::string_view extension) {
  std::vector<std::string> paths;
  for (const AssetFile& file : embedded_assets().files) {
    if (file.path.ends_with(extension)) paths.emplace_back(file.path);
  }
  return paths;
}

TEST(EmbeddedAssets, EveryStreamDecodesToItsBuiltFile) {
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // Appended, not `"/" + ...`: GCC 12 at -O3 reports that as an overlapping copy (-Wrestrict).
    if (entry.is_regular_file())
      built.insert(std::string("/").append(fs::relative(entry.path(), kDist).string()));
  }
  std::set<std::string> packed;
  for (const AssetFile& file : embedded_assets().files) {
    packed.emplace(file.path);
    EXPECT_EQ(
        decoded(file.path),
        test::read_file(Path((kDist / file.path.substr(1)).string())).value_or("<unreadable>"))
        << file.path;
  }
  EXPECT_EQ(packed, built);
  // The page shell, one main script, three page-side interface modules, the stylesheet, two
  // fonts and the background picture.
  EXPECT_EQ(packed.size(), 9u);
  EXPECT_EQ(table_paths(".js").size(), 4u);
  EXPECT_EQ(table_paths(".css").size(), 1u);
  EXPECT_EQ(table_paths(".ttf").size(), 2u);
  EXPECT_EQ(table_paths(".webp").size(), 1u);
}

TEST(EmbeddedAssets, ScriptHashesAreTheDigestsOfTheServedScripts) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> scripts = table_paths(".js");
  std::sort(scripts.begin(), scripts.end());
  ASSERT_EQ(table.script_hashes.size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    std::string_view hash = table.script_hashes[i];
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_EQ(hash, "'sha256-" + sha256_base64(decoded(scripts[i])) + "'") << scripts[i];
  }
  ASSERT_EQ(table.page_hashes.size(), 1u);
  EXPECT_EQ(table.page_hashes[0].page, "/index.html");
  EXPECT_TRUE(table.page_hashes[0].hashes.empty());

  // The index page's policy names all four in its script-src directive.
  std::string csp = serve_asset(table, "/", "default-src 'self'; script-src 'self'")->csp;
  std::string expected = "default-src 'self'; script-src 'self'";
  for (std::string_view hash : table.script_hashes) expected.append(" ").append(hash);
  EXPECT_EQ(csp, expected);
}

TEST(EmbeddedAssets, PageShellAndTheReferencesBetweenFiles) {
  const std::string html = decoded("/index.html");
  std::smatch m;
  const std::regex shell(
      R"re(^<!doctype html>\s*<html lang="en">\s*<head>\s*<meta charset="UTF-8" />\s*)re"
      R"re(<meta name="viewport" content="width=device-width, initial-scale=1.0" />\s*)re"
      R"re(<title>NIMBRA Launcher</title>\s*)re"
      R"re(<script type="module" crossorigin src="(/assets/index-[\w-]{8}\.js)"></script>\s*)re"
      R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[\w-]{8}\.css)">\s*</head>\s*)re"
      R"re(<body>\s*<div id="root"></div>\s*</body>\s*</html>\s*$)re",
      std::regex::icase);
  ASSERT_TRUE(std::regex_match(html, m, shell)) << html;
  const std::string main_script = decoded(m[1].str());
  const std::string stylesheet = decoded(m[2].str());

  // Each page-side module is its own file, loaded by the main script relative to itself, and
  // the window and picker modules share the command module.
  std::string core, dialog, window;
  for (const std::string& path : table_paths(".js")) {
    std::string name = path.substr(path.rfind('/') + 1);
    if (path == m[1].str()) continue;
    EXPECT_NE(main_script.find("./" + name), std::string::npos) << name;
    if (name.starts_with("core-")) core = name;
    if (name.starts_with("window-")) window = name;
    if (name.starts_with("index-")) dialog = name;
  }
  ASSERT_FALSE(core.empty());
  ASSERT_FALSE(window.empty());
  ASSERT_FALSE(dialog.empty());
  EXPECT_NE(decoded("/assets/" + window).find("./" + core), std::string::npos);
  EXPECT_NE(decoded("/assets/" + dialog).find("./" + core), std::string::npos);

  // The stylesheet's fonts and picture are files of the table.
  for (const char* kind :
       {"Inter-[\\w-]{8}\\.ttf", "Cinzel-[\\w-]{8}\\.ttf", "launcher-bg-[\\w-]{8}\\.webp"}) {
    std::smatch url;
    ASSERT_TRUE(std::regex_search(stylesheet, url, std::regex("/assets/" + std::string(kind))))
        << kind;
    EXPECT_FALSE(decoded(url.str()).empty()) << url.str();
  }
}

// The window and its web view paint kStageGround until the page paints; the page's ground must
// be the same colour, or the start shows a change of colour where the page takes over.
TEST(EmbeddedAssets, StylesheetGroundIsTheWindowsGround) {
  std::vector<std::string> sheets = table_paths(".css");
  ASSERT_EQ(sheets.size(), 1u);
  const std::string stylesheet = decoded(sheets[0]);
  // The rules as the build writes them: a selector right at the start or after a "}".
  for (std::string selector : {"html,body", ".win"}) {
    std::smatch rule;
    std::string escaped = std::regex_replace(selector, std::regex(R"([.])"), R"(\.)");
    ASSERT_TRUE(
        std::regex_search(stylesheet, rule, std::regex("(^|\\})" + escaped + "\\{([^}]*)\\}")))
        << selector;
    std::smatch background;
    const std::string declarations = rule[2].str();
    ASSERT_TRUE(
        std::regex_search(declarations, background, std::regex("(^|;)background:([^;]*)(;|$)")))
        << selector << ": " << declarations;
    EXPECT_EQ(background[2].str(), kStageGround) << selector;
  }
}

}  // namespace
}  // namespace nimbra
