#include "updater/patch_list.h"

#include <unordered_set>

#include "common/path.h"
#include "common/unicode.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<Manifest, UpdateError> read_manifest(std::string_view body) {
  auto parsed = parse_json<Manifest>(utf8_lossy(body));
  if (!parsed.ok()) return Err{UpdateError::bad_manifest(std::move(parsed).error())};
  Manifest manifest = std::move(parsed).value();
  for (FileEntry& f : manifest.files) {
    for (char& c : f.sha256) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  auto valid = validate_manifest(manifest.files);
  if (!valid.ok()) return Err{std::move(valid).error()};
  return manifest;
}

Result<void, UpdateError> validate_manifest(const std::vector<FileEntry>& files) {
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (const FileEntry& f : files) {
    auto safe = safe_relative_path(f.path);
    if (!safe.ok()) return Err{std::move(safe).error()};
    if (!is_hex_digest(f.sha256)) return Err{UpdateError::checksum_mismatch(f.path)};
    std::string key = unicode_lowercase(f.path);
    for (char& c : key) {
      if (c == '\\') c = '/';
    }
    if (!seen.insert(std::move(key)).second) {
      return Err{UpdateError::duplicate_path(f.path)};
    }
  }
  return {};
}

}  // namespace nimbra
