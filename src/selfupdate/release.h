// The launcher's release description, fetched from "/launcher/latest.json" on the patch server:
//
//   {
//     "version": "0.1.12",
//     "notes": "What changed, for the player.",
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://patch.nimbra.example/launcher/nimbra-launcher-0.1.12",
//         "signature": "<the text of the package's .minisig file>"
//       }
//     }
//   }
//
// "version" is a semantic version; "notes" may be missing or null; other keys are ignored, so a
// description can serve several platforms and grow later. The description itself is not signed:
// what it offers counts only as far as the signature's trusted comment states the same (the
// release claim below). The whole format: doc/release-format.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/semver.h"
#include "selfupdate/minisign.h"

namespace nimbra {

// The platform key of this build: "linux-x86_64" (or "linux-aarch64" on that processor).
std::string_view release_platform_key();

struct ReleaseDescription {
  SemVer version;
  std::optional<std::string> notes;
  std::string url;        // of this platform's package
  std::string signature;  // this platform's .minisig text
};

// Reads the description and picks `platform`'s entry. The error says what is wrong.
Result<ReleaseDescription> parse_release_description(std::string_view json_text,
                                                     std::string_view platform);

// What a package's signature says it is, in its trusted comment, in exactly this form:
//   "NIMBRA Launcher <version> <platform> size=<bytes>"
// single spaces, a semantic version, a platform key of [a-z0-9_-], the package's size in bytes as
// a decimal without leading zeros, greater than 0.
struct ReleaseClaim {
  SemVer version;
  std::string platform;
  uint64_t size = 0;
};
Result<ReleaseClaim> parse_release_claim(std::string_view trusted_comment);

// Checks that `sig` is the key's (key id and global signature), prehashed ("ED"), and that its
// trusted comment names exactly `version` and `platform`. Answers the signed size, which the
// package must then have to the byte.
Result<uint64_t> check_release_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                         const SemVer& version, std::string_view platform);

}  // namespace nimbra
