/*
 * Tests the three steps that turn an update offer into a checked download.
 * parse_release_description reads the JSON description and picks the entry for the given platform.
 * parse_release_claim reads the trusted comment of the form "NIMBRA Launcher <version> <platform>
 * size=<n>". check_release_signature ties a parsed minisign signature to an offered version and
 * platform, and returns the signed size only when all of them agree. Errors are texts, and most
 * tests check them by prefix.
 */
#include "selfupdate/release.h"

#include <gtest/gtest.h>

#include "selfupdate/signing_fixture.h"

namespace nimbra {
namespace {

// Unknown members such as "extra" and other platforms' entries are ignored, and the signature text
// is kept verbatim, trailing newline included.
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

  // A null "notes" yields absent notes rather than an error, while a number there is refused in
  // the next test.
  auto no_notes = parse_release_description(
      R"({"version":"1.0.0","notes":null,"platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  ASSERT_TRUE(no_notes) << no_notes.error();
  EXPECT_FALSE(no_notes->notes);
}

TEST(ReleaseDescription, RefusesWhatItCannotUse) {
  // Each text breaks one requirement, with "p" as the platform asked for. The invalid-JSON and
  // invalid-version errors go on with the parser's own detail, so only their starts are fixed.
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

TEST(ReleaseClaim, ReadsOnlyTheOneForm) {
  // Pre-release and build parts are kept in the version text, and the size is read as a decimal
  // uint64.
  auto claim = parse_release_claim("NIMBRA Launcher 0.1.12-rc.1+b.7 linux-x86_64 size=24063448");
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->version.text(), "0.1.12-rc.1+b.7");
  EXPECT_EQ(claim->platform, "linux-x86_64");
  EXPECT_EQ(claim->size, 24063448u);
  // The largest uint64 is accepted, and the entry one above it below is refused, so an overflow is
  // rejected rather than wrapped.
  EXPECT_EQ(parse_release_claim("NIMBRA Launcher 1.0.0 p size=18446744073709551615")->size,
            UINT64_MAX);

  // Exactly one form is accepted: single spaces, a lowercase platform, and a size that is a plain
  // decimal number above zero with no sign, leading zero or unit.
  const std::pair<const char*, const char*> refused[] = {
      {"", "names no NIMBRA Launcher release"},
      {"NIMBRA Launcher 0.1.10 linux-x86_64", "has no size"},  // the form without a size
      {"nimbra launcher 0.1.12 linux-x86_64 size=1", "names no NIMBRA Launcher release"},
      {"timestamp:1700000000\tfile:nimbra-launcher", "names no NIMBRA Launcher release"},
      {"NIMBRA Launcher 0.1.12", "has no platform"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=0", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=0100", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=-1", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=+1", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=12k", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=18446744073709551616", "has an invalid size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 bytes=100", "has no size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=100 ", "has more after the size"},
      {"NIMBRA Launcher 0.1.12 linux-x86_64 size=100 linux-aarch64", "has more after the size"},
      {"NIMBRA Launcher 0.1.12  linux-x86_64 size=100", "has an invalid platform"},
      {"NIMBRA Launcher 0.1.12 Linux-x86_64 size=100", "has an invalid platform"},
      {"NIMBRA Launcher v0.1.12 linux-x86_64 size=100", "has an invalid version"},
      {"NIMBRA Launcher  0.1.12 linux-x86_64 size=100", "has an invalid version"},
  };
  for (const auto& [comment, want] : refused) {
    SCOPED_TRACE(comment);
    auto refused_claim = parse_release_claim(comment);
    ASSERT_FALSE(refused_claim);
    // Each error is the fixed prefix, the reason, then the comment itself in quotes, which the ":
    // \"" ending checks.
    EXPECT_TRUE(refused_claim.error().starts_with(std::string("the signature's trusted comment ") +
                                                  want + ": \""))
        << refused_claim.error();
  }
}

// Signatures made by the minisign tool, checked against what is offered: only the exact release
// the trusted comment names, by our key, prehashed, passes.
TEST(ReleaseClaim, TheSignatureMustNameTheOfferedRelease) {
  // Every case signs the same 11-byte package, then checks it against the fixed platform
  // linux-x86_64 and the version offered in that case.
  test::TempDir dir;
  auto keys = test::make_minisign_keys(dir, "release");
  auto other = test::make_minisign_keys(dir, "other");
  Path package = dir / "package";
  test::write_file(package, "the package");
  auto key = parse_minisign_public_key(keys.public_text).value();
  struct Case {
    const char* what;
    const test::MinisignKeyPair* signer;
    test::SignOptions sign;
    std::string offered;
    std::string want;  // "" when it passes; else the error's start
  };
  // The size 11 is the length of "the package", so only the exact package bytes can match the
  // claim.
  const std::string ours = test::release_comment("0.1.12", 11);
  const Case cases[] = {
      {"the named release", &keys, {false, ours}, "0.1.12", ""},
      {"a signed older release offered as newer",
       &keys,
       {false, test::release_comment("0.1.10", 11)},
       "9.9.9",
       "the signature is for version 0.1.10, not the offered 9.9.9"},
      {"a release relabelled as the next",
       &keys,
       {false, ours},
       "0.1.13",
       "the signature is for version 0.1.12, not the offered 0.1.13"},
      {"build metadata counts",
       &keys,
       {false, ours},
       "0.1.12+b.1",
       "the signature is for version 0.1.12, not the offered 0.1.12+b.1"},
      {"a pre-release counts",
       &keys,
       {false, test::release_comment("0.1.12-rc.1", 11)},
       "0.1.12",
       "the signature is for version 0.1.12-rc.1, not the offered 0.1.12"},
      {"another platform's build",
       &keys,
       {false, test::release_comment("0.1.12", 11, "linux-aarch64")},
       "0.1.12",
       "the signature is for linux-aarch64, not linux-x86_64"},
      {"no size",
       &keys,
       {false, "NIMBRA Launcher 0.1.12 linux-x86_64"},
       "0.1.12",
       "the signature's trusted comment has no size: "},
      {"a malformed size",
       &keys,
       {false, "NIMBRA Launcher 0.1.12 linux-x86_64 size=11B"},
       "0.1.12",
       "the signature's trusted comment has an invalid size: "},
      {"minisign's own comment",
       &keys,
       {false, ""},
       "0.1.12",
       "the signature's trusted comment names no NIMBRA Launcher release: "},
      {"the legacy algorithm",
       &keys,
       {true, ours},
       "0.1.12",
       "the package's signature uses the legacy \"Ed\" algorithm"},
      {"another key",
       &other,
       {false, ours},
       "0.1.12",
       "the package is signed with another key (key "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is signed with its own key and options; parsing must succeed, so any failure comes
    // from check_release_signature.
    auto sig = parse_minisign_signature(test::minisign_sign(*c.signer, package, c.sign));
    ASSERT_TRUE(sig) << sig.error();
    // On success the result is the size from the trusted comment, so a passing case must return
    // 11.
    auto size = check_release_signature(key, *sig, parse_semver(c.offered).value(), "linux-x86_64");
    if (c.want.empty()) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, 11u);
    } else {
      ASSERT_FALSE(size);
      EXPECT_TRUE(size.error().starts_with(c.want)) << size.error();
    }
  }
  // A trusted comment changed after signing, to the offer's words, fails the global signature.
  auto sig = parse_minisign_signature(
                 test::minisign_sign(keys, package, {false, test::release_comment("0.1.10", 11)}))
                 .value();
  // The trusted comment is changed after signing to match the offer, so the version check alone
  // would pass; the global signature must catch the change.
  sig.trusted_comment = test::release_comment("9.9.9", 11);
  auto forged = check_release_signature(key, sig, parse_semver("9.9.9").value(), "linux-x86_64");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "the signature's trusted comment does not verify");
}

}  // namespace
}  // namespace nimbra
