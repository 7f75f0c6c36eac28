/*
 * Tests for how the app's bundled pages and assets are served. A fixture builds an asset table of
 * brotli-compressed files. serve_asset is checked on which file a request finds, its content type
 * and body, the content security policy it attaches and which broken streams it refuses.
 * app_request_path is checked on taking a request's path only from the app's own origin, and its
 * output is then fed through serve_asset.
 */
#include "lib/asset_serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace nimbra {
namespace {

// The base policy. HTML answers are expected to return it with the table's script hashes appended
// inside its script-src directive.
constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost";

std::string brotli(std::string_view data) {
  // The buffer starts at the encoder's worst-case bound plus some slack. The encoder then
  // overwrites size with the bytes it actually wrote, so the resize below trims the unused tail.
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table of a few files with known contents; owns the streams the table points into.
class Fixture {
 public:
  Fixture& add(std::string path, std::string contents) {
    paths_.push_back(std::move(path));
    streams_.push_back(brotli(contents));
    return *this;
  }
  // Stores the stream unchanged, so tests can hand serve_asset truncated, foreign or empty data.
  Fixture& add_raw(std::string path, std::string stream) {
    paths_.push_back(std::move(path));
    streams_.push_back(std::move(stream));
    return *this;
  }
  // Rebuilds files_ on each call, so files added after an earlier call also appear. scripts_ and
  // pages_ must be set before calling it.
  AssetTable table() {
    files_.clear();
    for (size_t i = 0; i < paths_.size(); ++i) files_.push_back({paths_[i], streams_[i]});
    return AssetTable{files_, scripts_, pages_};
  }
  std::vector<std::string_view> scripts_;
  std::vector<PageHashes> pages_;

 private:
  std::deque<std::string> paths_, streams_;
  std::vector<AssetFile> files_;
};

// The font's contents start with NUL bytes, kept by the length-taking constructor, so its body
// check covers bytes a C string would cut off.
Fixture site() {
  Fixture f;
  f.add("/index.html", "<!doctype html>home")
      .add("/about.html", "about")
      .add("/docs/index.html", "docs home")
      .add("/assets/main-Ab-C.js", "export {}")
      .add("/assets/site.css", "body{}")
      .add("/assets/font.ttf", std::string("\0\1\0\0font", 8))
      .add("/assets/bg.webp", "RIFF....WEBP")
      .add("/assets/data.bin", "bytes")
      .add("/a b.html", "space");
  return f;
}

// Expected order, traced on "/docs/": percent-decode, drop one trailing "/" to get "/docs", try it
// as is, then "/docs.html", then "/docs/index.html", which is found. Requests that match nothing
// are answered with "/index.html", the page shell.
TEST(ServeAsset, LookupRules) {
  Fixture f = site();
  AssetTable table = f.table();
  struct Case {
    std::string_view request, path, body;
  } cases[] = {
      {"/", "/index.html", "<!doctype html>home"},
      {"", "/index.html", "<!doctype html>home"},
      {"/index.html", "/index.html", "<!doctype html>home"},
      {"index.html", "/index.html", "<!doctype html>home"},
      {"/assets/main-Ab-C.js", "/assets/main-Ab-C.js", "export {}"},
      {"/assets/main-Ab-C.js/", "/assets/main-Ab-C.js", "export {}"},  // one trailing "/"
      {"/assets/main%2DAb%2dC.js", "/assets/main-Ab-C.js", "export {}"},
      {"%2Fassets%2Fsite.css", "/assets/site.css", "body{}"},  // decoded before the "/" goes
      {"/a%20b", "/a b.html", "space"},                        // then ".html"
      {"/about", "/about.html", "about"},
      {"/docs", "/docs/index.html", "docs home"},  // then "/index.html"
      {"/docs/", "/docs/index.html", "docs home"},
      {"/favicon.ico", "/index.html", "<!doctype html>home"},            // unknown: the page shell
      {"/assets/main-Ab-C.js//", "/index.html", "<!doctype html>home"},  // only one "/" goes
      {"/assets/main%2", "/index.html", "<!doctype html>home"},          // broken escapes stay
      {"/%zz", "/index.html", "<!doctype html>home"},
      {"/%00", "/index.html", "<!doctype html>home"},
      {"/../index.html", "/index.html", "<!doctype html>home"},
  };
  for (const Case& c : cases) {
    Result<AssetAnswer> answer = serve_asset(table, c.request, kPolicy);
    ASSERT_TRUE(answer.ok()) << c.request << ": " << answer.error();
    EXPECT_EQ(answer->path, c.path) << c.request;
    EXPECT_EQ(answer->body, c.body) << c.request;
  }
}

// Types follow the extension; an extension with no known type gets application/octet-stream.
TEST(ServeAsset, ContentTypes) {
  Fixture f = site();
  AssetTable table = f.table();
  struct Case {
    std::string_view request, type;
  } cases[] = {
      {"/", "text/html"},
      {"/assets/main-Ab-C.js", "text/javascript"},
      {"/assets/site.css", "text/css"},
      {"/assets/font.ttf", "font/ttf"},
      {"/assets/bg.webp", "image/webp"},
      {"/assets/data.bin", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    Result<AssetAnswer> answer = serve_asset(table, c.request, kPolicy);
    ASSERT_TRUE(answer.ok()) << c.request;
    EXPECT_EQ(answer->content_type, c.type) << c.request;
  }
  EXPECT_EQ(serve_asset(table, "/assets/font.ttf", kPolicy)->body, std::string("\0\1\0\0font", 8));
}

// Script hashes go into script-src in table order, followed by the matched page's inline hashes.
// Non-HTML answers carry an empty policy.
TEST(ServeAsset, PolicyOnHtmlAnswersOnly) {
  Fixture f = site();
  f.scripts_ = {"'sha256-one='", "'sha256-two='"};
  std::vector<std::string_view> about_inline{"'sha256-inline='"};
  f.pages_ = {{"/index.html", {}}, {"/about.html", about_inline}};
  AssetTable table = f.table();

  EXPECT_EQ(serve_asset(table, "/", kPolicy)->csp,
            "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; script-src 'self' 'sha256-one=' 'sha256-two='; "
            "connect-src 'self' ipc: http://ipc.localhost");
  // A page's own inline hashes follow the script hashes.
  EXPECT_EQ(serve_asset(table, "/about", "script-src 'self'")->csp,
            "script-src 'self' 'sha256-one=' 'sha256-two=' 'sha256-inline='");
  // The pages that the fallback answers get the policy as well.
  EXPECT_EQ(serve_asset(table, "/favicon.ico", "script-src 'self'")->csp,
            "script-src 'self' 'sha256-one=' 'sha256-two='");
  EXPECT_EQ(serve_asset(table, "/assets/main-Ab-C.js", kPolicy)->csp, "");
  EXPECT_EQ(serve_asset(table, "/assets/site.css", kPolicy)->csp, "");
  // Only the script-src directive grows; one named like it does not count.
  EXPECT_EQ(serve_asset(table, "/", "script-src-elem 'self'; default-src 'self'")->csp,
            "script-src-elem 'self'; default-src 'self'");
}

// Without /index.html even the fallback has nothing to answer with. Both error texts name the path
// without its leading "/".
TEST(ServeAsset, Failures) {
  Fixture without_index;
  without_index.add("/assets/a.js", "a");
  AssetTable table = without_index.table();
  Result<AssetAnswer> missing = serve_asset(table, "/assets/b.js", kPolicy);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "asset not found: assets/b.js");
  EXPECT_EQ(serve_asset(table, "/", kPolicy).error(), "asset not found: index.html");

  // A damaged stream is an error, never a crash or a partial answer.
  std::string good = brotli(std::string(100000, 'x') + "tail");
  Fixture damaged;
  // Four broken streams: the first half of a valid stream, bytes that are not brotli, a valid
  // stream with extra bytes after it, and an empty stream. Each must fail.
  damaged.add_raw("/index.html", good.substr(0, good.size() / 2))
      .add_raw("/junk.html", "not brotli at all")
      .add_raw("/trailing.html", good + "extra")
      .add_raw("/empty.html", "");
  AssetTable broken = damaged.table();
  for (std::string_view request : {"/", "/junk", "/trailing", "/empty"}) {
    Result<AssetAnswer> answer = serve_asset(broken, request, kPolicy);
    EXPECT_FALSE(answer.ok()) << request;
  }
}

TEST(AppRequestPath, TakesThePathOfTheAppOriginOnly) {
  struct Case {
    std::string_view uri;
    std::optional<std::string_view> path;
  } cases[] = {
      {"nimbra://app/index.html", "/index.html"},
      {"nimbra://app/", "/"},
      {"nimbra://app", ""},
      {"nimbra://app/assets/a%2Db.js?v=1#top", "/assets/a%2Db.js"},
      {"nimbra://app/%zz", "/%zz"},  // a malformed escape stays for the serving rules
      {"nimbra://app/a%", "/a%"},
      {"nimbra://app?x=%zz", ""},
      {"nimbra://app#frag", ""},
      {"nimbra://app/a#b?c", "/a"},
      {"nimbra://application/index.html", std::nullopt},
      {"nimbra://ap/index.html", std::nullopt},
      {"nimbra://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> path = app_request_path(c.uri, "nimbra://app");
    // Both sides map "no path" to the same marker, so a refused URI and an expected refusal
    // compare equal as strings.
    EXPECT_EQ(path.value_or("<other origin>"), c.path.value_or("<other origin>")) << c.uri;
  }
  // What the shell hands on is then served by the lookup rules: a bad escape finds the shell.
  Fixture f = site();
  AssetTable table = f.table();
  // "%zz" passes through the origin check undecoded, then fails to decode during lookup and falls
  // back to the page shell.
  EXPECT_EQ(
      serve_asset(table, *app_request_path("nimbra://app/%zz?v=%", "nimbra://app"), kPolicy)->path,
      "/index.html");
}

}  // namespace
}  // namespace nimbra
