/*
 * Checks parse_semver on valid and invalid texts and checks that text() gives back the exact
 * input. It also checks the two orders: compare_precedence, which ignores build metadata, and
 * compare_versions, which also orders by build metadata when everything else is equal.
 */
#include "common/semver.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(SemVerTest, ParsesValidVersions) {
  struct Case {
    const char* text;
    SemVer want;
  };
  const Case cases[] = {
      {"0.1.11", {0, 1, 11, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.007", {1, 0, 0, "", "build.007"}},
      {"10.20.30-rc-1.x+a-b", {10, 20, 30, "rc-1.x", "a-b"}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, c.want);
    // text() gives back the input byte for byte, including leading zeros that build metadata such
    // as 007 may keep.
    EXPECT_EQ(v->text(), c.text);
  }
}

// These are refused: missing or extra parts, a prefix or whitespace, and leading zeros in numbers
// or in numeric pre-release identifiers. Empty identifiers, characters other than letters, digits
// and hyphen, and a major above UINT64_MAX are refused too.
TEST(SemVerTest, RefusesInvalidVersions) {
  const char* bad[] = {"",          "1",          "1.2",    "1.2.3.4",  "v1.2.3",
                       " 1.2.3",    "1.2.3 ",     "01.2.3", "1.02.3",   "1.2.03",
                       "1.2.3-",    "1.2.3+",     "1.2.-3", "1.2.3-01", "1.2.3-a..b",
                       "1.2.3-a_b", "1.2.3+a..b", "1..3",   "a.b.c",    "18446744073709551616.0.0"};
  for (const char* text : bad) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(SemVerTest, PrecedenceFollowsTheStandardChain) {
  // The standard's example chain, each below the next.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.0"};
  // Each neighbouring pair is checked in both directions.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]);
    auto b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less) << chain[i];
    EXPECT_EQ(compare_precedence(*b, *a), std::strong_ordering::greater) << chain[i];
  }
  auto x = parse_semver("0.1.11+abc");
  auto y = parse_semver("0.1.11");
  // Build metadata does not count for precedence.
  EXPECT_EQ(compare_precedence(*x, *y), std::strong_ordering::equal);
}

// The self-update's rule: only an offered version above the running one in the full order.
TEST(SemVerTest, FullOrderAgainstTheRunningVersion) {
  struct Case {
    const char* offered;
    const char* current;
    int want;  // sign of compare_versions(offered, current)
  };
  // Build metadata orders only otherwise equal versions, so +007 ranks below +7 and never equals
  // it, while 0.1.10+zzz still ranks below 0.1.11.
  const Case cases[] = {
      {"0.1.10", "0.1.11", -1},
      {"0.1.11", "0.1.11", 0},
      {"0.1.12", "0.1.11", 1},
      {"0.2.0", "0.1.11", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.9", "0.1.11", -1},  // numeric, not textual
      {"0.1.12-rc.1", "0.1.11", 1},
      {"0.1.11-rc.1", "0.1.11", -1},  // a pre-release ranks below its release
      {"0.1.11-rc.2", "0.1.11-rc.10", -1},
      {"0.1.11-alpha", "0.1.11-1", 1},  // alphanumeric above numeric
      {"0.1.11+build.5", "0.1.11", 1},  // metadata decides only between otherwise equal ones
      {"0.1.11", "0.1.11+build.5", -1},
      {"0.1.11+build.10", "0.1.11+build.9", 1},
      {"0.1.11+build.5", "0.1.11+build.5", 0},
      {"0.1.11+007", "0.1.11+7", -1},  // equal values, written apart: ordered, never equal
      {"0.1.10+zzz", "0.1.11", -1},
      {"0.1.11-rc.1+b", "0.1.11", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " vs " + c.current);
    auto a = parse_semver(c.offered);
    auto b = parse_semver(c.current);
    ASSERT_TRUE(a && b);
    auto order = compare_versions(*a, *b);
    // The result is reduced to its sign so it can be compared with want, and the reverse call must
    // give the opposite sign.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.want);
    auto reverse = compare_versions(*b, *a);
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.want);
  }
}

}  // namespace
}  // namespace nimbra
