/*
 * Fetches the patch list through the agent, retrying failed attempts with a backoff, then parses
 * it, lower-cases its digests and validates its entries. fetch_manifest drives a loop of
 * fetch_body attempts, each of which reports whether its failure may be retried. The body that
 * succeeds goes through UTF-8 repair and parse_json, then through validate_manifest, which checks
 * the entries in list order against a set of folded paths.
 */
#include "updater/manifest.h"

#include <unordered_set>

#include "common/path.h"
#include "common/unicode.h"
#include "updater/log.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

// Counts attempts, so at most four backoff waits come between them.
constexpr uint32_t kMaxAttempts = 5;

// retryable is false for a failure another attempt would only repeat: a non-Download error from
// http_get, or a body that is too big.
struct BodyFailure {
  UpdateError error;
  bool retryable;
};

// One attempt: the GET and the whole body, read through a limit of 64 MiB + 1 byte.
Result<std::string, BodyFailure> fetch_body(const Agent& agent, const std::string& url) {
  auto response = http_get(agent, url, 0);
  if (!response.ok()) {
    // Only Download failures are tried again; MissingOnServer for a 404 ends the fetch at once.
    bool retryable = response.error().is(UpdateError::Kind::Download);
    return Err{BodyFailure{std::move(response).error(), retryable}};
  }
  std::string body;
  constexpr size_t kPiece = 256 * 1024;
  for (;;) {
    size_t old = body.size();
    uint64_t room = kMaxManifestBytes + 1 - old;
    // Grows the string by the room the read may fill and trims it back to what arrived, so it
    // never holds more than the limit of 64 MiB + 1 byte; room stays at least 1 because a larger
    // size has already returned.
    body.resize(old + std::min<uint64_t>(kPiece, room));
    auto n = response->body.read(body.data() + old, body.size() - old);
    if (!n.ok()) return Err{BodyFailure{UpdateError::download(std::move(n).error()), true}};
    body.resize(old + *n);
    if (*n == 0) return body;
    // One byte past the limit proves the body too big.
    if (body.size() > kMaxManifestBytes) {
      return Err{BodyFailure{UpdateError::download(url + " is too big"), false}};
    }
  }
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::string manifest_url(std::string_view base, std::string_view channel) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += '/';
  url += channel;
  url += "/manifest-linux.json";
  return url;
}

Result<Manifest, UpdateError> fetch_manifest(std::string_view base, std::string_view channel,
                                             const Agent& agent, const std::atomic<bool>& cancel,
                                             const RetryClock& clock) {
  const std::string url = manifest_url(base, channel);
  std::string body;
  for (uint32_t n = 1;; ++n) {
    auto attempt = fetch_body(agent, url);
    if (attempt.ok()) {
      body = std::move(attempt).value();
      break;
    }
    BodyFailure failure = std::move(attempt).error();
    // With n starting at 1, the fifth failure returns its own error; a cancel during a wait
    // returns Cancelled instead.
    if (!failure.retryable || n >= kMaxAttempts) return Err{std::move(failure.error)};
    log_line("[updater] manifest attempt " + std::to_string(n) +
             " failed: " + failure.error.detail());
    auto waited = retry_backoff(
        n, [&] { return is_cancelled(cancel); }, clock);
    if (!waited.ok()) return Err{std::move(waited).error()};
  }

  // Invalid UTF-8 is repaired, not refused, so parse_json always gets text.
  auto parsed = parse_json<Manifest>(utf8_lossy(body));
  if (!parsed.ok()) return Err{UpdateError::bad_manifest(std::move(parsed).error())};
  Manifest manifest = std::move(parsed).value();
  for (FileEntry& f : manifest.files) {
    // Lower-casing before validation makes every returned digest lower-case; is_hex_digest accepts
    // both cases.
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
    // Folding means "Data\A.txt" and "data/a.txt" collide; the later entry is reported, under its
    // own spelling.
    std::string key = f.path;
    for (char& c : key) {
      if (c == '\\') c = '/';
    }
    if (!seen.insert(unicode_lowercase(key)).second) {
      return Err{UpdateError::duplicate_path(f.path)};
    }
  }
  return {};
}

}  // namespace nimbra
