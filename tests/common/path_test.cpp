/*
 * Checks UTF-8 repair and validation on bytes, and the lexical operations of Path: join, parent,
 * equality and prefix tests. All of these work on the text and its components without looking
 * anything up.
 */
#include "common/path.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement, not two.
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      // A surrogate encoded in UTF-8 is invalid: ED is replaced, then A0 and 80 each.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // is_valid_utf8 must hold exactly for the inputs that utf8_lossy leaves unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// A separator is added only when the base is non-empty and lacks a trailing one.
TEST(Path, JoinInsertsOneSeparatorOnlyWhereNeeded) {
  EXPECT_EQ(Path("").join("a").bytes(), "a");
  EXPECT_EQ(Path("/").join("a").bytes(), "/a");
  EXPECT_EQ(Path("/x/").join("a").bytes(), "/x/a");
  EXPECT_EQ(Path("/x").join("a").bytes(), "/x/a");
}

// Parents are taken over components: trailing slashes, doubled slashes and "." drop out, so
// "a/./b" gives "a". The root and the empty path have no parent, and a lone relative name has the
// empty path as its parent.
TEST(Path, LexicalParent) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"/a/b", "/a"}, {"/a", "/"},   {"/", std::nullopt}, {"", std::nullopt},
      {"a", ""},      {"a/b/", "a"}, {"/a//b", "/a"},     {"a/./b", "a"},
  };
  for (const auto& c : cases) {
    auto p = Path(c.path).parent();
    ASSERT_EQ(p.has_value(), c.parent.has_value()) << c.path;
    if (p) {
      EXPECT_EQ(p->bytes(), *c.parent) << c.path;
    }
  }
}

// A "." in the middle drops out, but a leading one is kept, so "./a" differs from "a". ".." is not
// resolved, and case counts.
TEST(Path, EqualityByBytesOrComponents) {
  EXPECT_EQ(Path("/a/b"), Path("/a//b/"));
  EXPECT_EQ(Path("/a/./b"), Path("/a/b"));
  EXPECT_EQ(Path("./a"), Path("./a"));
  EXPECT_FALSE(Path("./a") == Path("a"));
  EXPECT_FALSE(Path("/A/b") == Path("/a/b"));
  EXPECT_FALSE(Path("/a/b") == Path("a/b"));
  EXPECT_FALSE(Path("/a/../b") == Path("/b"));
}

TEST(Path, StartsWithComparesWholeComponents) {
  EXPECT_TRUE(Path("/g/Data/x").starts_with(Path("/g")));
  EXPECT_TRUE(Path("/g/").starts_with(Path("/g")));
  EXPECT_FALSE(Path("/game/x").starts_with(Path("/g")));

  struct Case {
    const char* path;
    const char* prefix;
    bool want;
  } cases[] = {
      {"/g", "/g", true},           {"/g/x", "/g/", true},
      {"/g//x", "/g", true},        {"/g/x", "/g/x/", true},  // shorter text, same components
      {"/g/x", "//g/./x", true},                              // other spelling of the prefix
      {"/g/.hidden", "/g/.", true}, {"/g/./x", "/g/.", true},
      {"a/../b", "a", true},  // lexical, nothing looked up
      {"./a", ".", true},           {"a/b", "", true},
      {"/gx", "/g", false},         {"/g", "/g/x", false},
      {"g/x", "/g", false},         {"/G/x", "/g", false},
  };
  // An empty prefix matches a relative path. A prefix spelled another way still matches when its
  // components agree.
  for (const auto& c : cases) {
    EXPECT_EQ(Path(c.path).starts_with(Path(c.prefix)), c.want) << c.path << " / " << c.prefix;
  }
}

}  // namespace
}  // namespace nimbra
