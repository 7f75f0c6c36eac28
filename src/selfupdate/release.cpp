/*
 * Reads the release description JSON and the release claim in a minisign trusted comment, and
 * checks that a signature binds the offered version and platform. parse_release_description picks
 * one platform's entry from the "platforms" object, with version, optional notes, url and
 * signature text. check_release_signature authenticates the comment, refuses legacy signatures,
 * parses the claim with parse_release_claim, compares it with the offer and returns the signed
 * size.
 */
#include "selfupdate/release.h"

#include <charconv>
#include <vector>

#include "common/json_value.h"
#include "common/json_writer.h"

namespace nimbra {
namespace {

// A missing member and one of another JSON type give the same error, built from `where` and the
// key.
Result<std::string> string_member(const JsonValue& object, std::string_view key,
                                  std::string_view where) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || !value->is_string()) {
    return err_text(std::string(where) + " has no text \"" + std::string(key) + "\"");
  }
  return value->as_string();
}

constexpr std::string_view kClaimPrefix = "NIMBRA Launcher ";
constexpr std::string_view kSizePrefix = "size=";

// Lower-case ASCII letters, digits, '_' and '-', at least one: "linux-x86_64" passes, "Linux"
// fails.
bool is_platform_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<uint64_t> parse_size(std::string_view text) {
  // A leading '0' is refused, so "0" and "012" fail and each size has one spelling; from_chars
  // refuses a sign or an overflow, and the end check trailing text such as "12kb".
  if (text.empty() || text.front() == '0') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view release_platform_key() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

Result<ReleaseDescription> parse_release_description(std::string_view json_text,
                                                     std::string_view platform) {
  auto doc = JsonValue::parse(json_text);
  if (!doc) return err_text("the release description is no valid JSON: " + doc.error().text());
  if (!doc->is_object()) return err_text("the release description is no JSON object");
  ReleaseDescription release;
  auto version = string_member(*doc, "version", "the release description");
  if (!version) return Err{std::move(version.error())};
  auto parsed = parse_semver(*version);
  if (!parsed) {
    return err_text("the release description's version \"" + *version +
                    "\" is invalid: " + parsed.error());
  }
  release.version = std::move(*parsed);
  // Absent or null leaves release.notes untouched; any type but text is an error.
  if (const JsonValue* notes = doc->find("notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return err_text("the release description's notes are no text");
    release.notes = notes->as_string();
  }
  const JsonValue* platforms = doc->find("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return err_text("the release description has no \"platforms\" object");
  }
  // Only this platform's entry is read; the others are not validated.
  const JsonValue* entry = platforms->find(platform);
  if (entry == nullptr || !entry->is_object()) {
    return err_text("the release description has no entry for " + std::string(platform));
  }
  std::string where = "the release description's entry for " + std::string(platform);
  auto url = string_member(*entry, "url", where);
  if (!url) return Err{std::move(url.error())};
  auto signature = string_member(*entry, "signature", where);
  if (!signature) return Err{std::move(signature.error())};
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

Result<ReleaseClaim> parse_release_claim(std::string_view comment) {
  // Every error message ends with the whole comment as json_quote renders it.
  const std::string quoted = json_quote(comment);
  auto malformed = [&](std::string_view what) {
    return err_text("the signature's trusted comment " + std::string(what) + ": " + quoted);
  };
  if (!comment.starts_with(kClaimPrefix)) return malformed("names no NIMBRA Launcher release");
  // Split at every single space, so that a doubled one leaves an empty, invalid part.
  std::vector<std::string_view> parts;
  // Example: "1.2.3 linux-x86_64 size=1048576" gives three parts; a trailing space adds an empty
  // fourth part and fails as "has more after the size". The loop pushes at least once, so parts[0]
  // exists.
  for (std::string_view rest = comment.substr(kClaimPrefix.size());;) {
    size_t space = rest.find(' ');
    parts.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  ReleaseClaim claim;
  auto version = parse_semver(parts[0]);
  if (!version) return malformed("has an invalid version");
  claim.version = std::move(*version);
  if (parts.size() < 2) return malformed("has no platform");
  if (!is_platform_key(parts[1])) return malformed("has an invalid platform");
  claim.platform = std::string(parts[1]);
  if (parts.size() < 3 || !parts[2].starts_with(kSizePrefix)) return malformed("has no size");
  auto size = parse_size(parts[2].substr(kSizePrefix.size()));
  if (!size) return malformed("has an invalid size");
  if (parts.size() > 3) return malformed("has more after the size");
  claim.size = *size;
  return claim;
}

Result<uint64_t> check_release_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                         const SemVer& version, std::string_view platform) {
  // Authenticated before parsing, so every claim compared below was signed by the key's owner.
  if (auto ok = verify_minisign_trusted_comment(key, sig); !ok) return Err{std::move(ok.error())};
  // A legacy signature can pass the global check yet is still refused here.
  if (sig.algorithm != MinisignAlgorithm::Prehashed) {
    return err_text(std::string(kMinisignLegacyRefused));
  }
  auto claim = parse_release_claim(sig.trusted_comment);
  if (!claim) return Err{std::move(claim.error())};
  if (!(claim->version == version)) {
    return err_text("the signature is for version " + claim->version.text() + ", not the offered " +
                    version.text());
  }
  if (claim->platform != platform) {
    return err_text("the signature is for " + claim->platform + ", not " + std::string(platform));
  }
  // The size returned is the one the signed comment claims.
  return claim->size;
}

}  // namespace nimbra
