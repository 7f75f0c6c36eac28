#include "selfupdate/release.h"

#include "common/json_value.h"

namespace nimbra {
namespace {

Result<std::string> string_member(const JsonValue& object, std::string_view key,
                                  std::string_view where) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || !value->is_string()) {
    return err_text(std::string(where) + " has no text \"" + std::string(key) + "\"");
  }
  return value->as_string();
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
  if (const JsonValue* notes = doc->find("notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return err_text("the release description's notes are no text");
    release.notes = notes->as_string();
  }
  const JsonValue* platforms = doc->find("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return err_text("the release description has no \"platforms\" object");
  }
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

}  // namespace nimbra
