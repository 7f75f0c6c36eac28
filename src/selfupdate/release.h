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
// description can serve several platforms and grow later. The signature text is kept as given
// and read when the package is verified.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/semver.h"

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

}  // namespace nimbra
