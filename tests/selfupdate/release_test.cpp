#include "selfupdate/release.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(ReleaseDescription, PicksThisPlatformsEntry) {
  auto release = parse_release_description(
      R"({"version":"0.1.12","notes":"Faster.","extra":1,"platforms":{
            "windows-x86_64":{"url":"https://x/w.exe","signature":"w"},
            "linux-x86_64":{"url":"https://x/l","signature":"sig text\n"}}})",
      "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version.text(), "0.1.12");
  EXPECT_EQ(release->notes, "Faster.");
  EXPECT_EQ(release->url, "https://x/l");
  EXPECT_EQ(release->signature, "sig text\n");

  auto no_notes = parse_release_description(
      R"({"version":"1.0.0","notes":null,"platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  ASSERT_TRUE(no_notes) << no_notes.error();
  EXPECT_FALSE(no_notes->notes);
}

TEST(ReleaseDescription, RefusesWhatItCannotUse) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "the release description is no valid JSON: "},
      {"[]", "the release description is no JSON object"},
      {R"({"platforms":{}})", "the release description has no text \"version\""},
      {R"({"version":"v1","platforms":{}})",
       "the release description's version \"v1\" is invalid: "},
      {R"({"version":"1.0.0","notes":3,"platforms":{}})",
       "the release description's notes are no text"},
      {R"({"version":"1.0.0"})", "the release description has no \"platforms\" object"},
      {R"({"version":"1.0.0","platforms":{"q":{}}})", "the release description has no entry for p"},
      {R"({"version":"1.0.0","platforms":{"p":{"signature":"s"}}})",
       "the release description's entry for p has no text \"url\""},
      {R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":7}}})",
       "the release description's entry for p has no text \"signature\""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto release = parse_release_description(text, "p");
    ASSERT_FALSE(release);
    EXPECT_TRUE(release.error().starts_with(want)) << release.error();
  }
}

}  // namespace
}  // namespace nimbra
