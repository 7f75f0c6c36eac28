#include "updater/patch_paths.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace nimbra {
namespace {

TEST(PatchPaths, SafeRelativePathRules) {
  const std::string_view refused[] = {
      "",
      "/a",
      "a/",
      "a//b",
      "./a",
      "a/./b",
      "a/../b",
      "..",
      "C:/a",
      "a:b",
      std::string_view("a\0b", 3),
      "a/b.",
      "a/b./c",
      " a",
      "a /b",
      "a/\tb",
      "a/b\n",
      "a/\xC2\xA0"
      "b",                // no-break space
      "a/b\xE3\x80\x80",  // ideographic space
      ".PATCH-TMP/x",
      ".patch-tmp",
      ".nimbra-write-test",  // the write test would delete it on every run
      ".Nimbra-Write-TEST/x",
      "\\\\server\\share\\x",  // starts with '/' once '\' separates
      "Data\\..\\x",
  };
  for (std::string_view p : refused) {
    auto r = safe_relative_path(p);
    ASSERT_FALSE(r.ok()) << "accepted " << std::string(p);
    EXPECT_EQ(r.error().text(), "The patch list has an unsafe path: " + std::string(p));
  }

  struct Accepted {
    std::string_view text;
    std::string_view path;
  } accepted[] = {
      {"Data/a.pak", "Data/a.pak"},
      {"Data\\a.pak", "Data/a.pak"},
      {"Data/.patch-tmp/x", "Data/.patch-tmp/x"},  // only the first component is the staging one
      {".patch-tmpx/a", ".patch-tmpx/a"},
      {"Data/.nimbra-write-test", "Data/.nimbra-write-test"},  // the probe is in the folder itself
      {".nimbra-write-tests", ".nimbra-write-tests"},
      {"a..b", "a..b"},
      {".hidden", ".hidden"},
      {"Data/\xED\x95\x9C.pak", "Data/\xED\x95\x9C.pak"},
      {"a b/c", "a b/c"},  // inner white space is fine
  };
  for (const Accepted& a : accepted) {
    auto r = safe_relative_path(a.text);
    ASSERT_TRUE(r.ok()) << "refused " << a.text;
    EXPECT_EQ(r->bytes(), a.path);
  }
}

TEST(PatchPaths, WhiteSpaceAtASegmentEndIsUnicodeWhiteSpaceForEveryAsciiByte) {
  for (int c = 1; c < 0x80; ++c) {
    if (c == '/' || c == '\\' || c == ':' || c == '.') continue;  // rules of their own
    const bool space = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    const std::string ch(1, static_cast<char>(c));
    // At the start or the end of a segment, with the other end ASCII or not.
    for (const std::string& text :
         {ch + "a/b", "a/b" + ch, "a/" + ch + "\xC3\xA9", "\xC3\xA9" + ch, "a/" + ch + "/b"}) {
      EXPECT_EQ(is_safe_relative_path(text), !space) << "byte " << c << " in " << text;
      EXPECT_EQ(safe_relative_path(text).ok(), !space) << "byte " << c << " in " << text;
    }
  }
}

TEST(PatchPaths, StagingComponent) {
  EXPECT_TRUE(is_staging_component(".patch-tmp"));
  EXPECT_TRUE(is_staging_component(".Patch-TMP"));
  EXPECT_FALSE(is_staging_component(".patch-tmp/"));
  EXPECT_FALSE(is_staging_component("patch-tmp"));
  EXPECT_FALSE(is_staging_component(".patch_tmp"));
}

TEST(PatchPaths, ResolveTargetJoinsInsideTheFolder) {
  auto r = resolve_target(Path("/games/q"), "Data\\sub\\a.pak");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bytes(), "/games/q/Data/sub/a.pak");
  auto trailing = resolve_target(Path("/games/q/"), "QuorinMain");
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(trailing->bytes(), "/games/q/QuorinMain");
  auto bad = resolve_target(Path("/games/q"), "../escape");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "The patch list has an unsafe path: ../escape");
}

}  // namespace
}  // namespace nimbra
