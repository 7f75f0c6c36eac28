/*
 * Builds an updater from parsed settings, asks the configured endpoints for the release
 * description, and turns a newer offer whose signature names it into a LauncherUpdate handle that
 * downloads, verifies and installs the package. The builder copies settings, time-out and test
 * overrides into the updater, and check() copies them on into each handle, so overrides chosen at
 * build time reach the install as well. download_and_install streams the body into a staging file
 * while feeding a stream verifier, and commits only after both the signed size and the signature
 * pass.
 */
#include "selfupdate/self_updater.h"

#include "common/json_value.h"
#include "selfupdate/https_client.h"
#include "selfupdate/launcher_install.h"
#include "selfupdate/release.h"

namespace nimbra {
namespace {

// A release description is a few kilobytes; this bounds what a broken server can make us keep.
constexpr size_t kMaxDescriptionBytes = 1024 * 1024;

// The test override wins; otherwise the launcher's own install location is used.
Result<Path> install_target(const SelfUpdateTestOverrides& test) {
  if (test.install_target) return *test.install_target;
  return launcher_install_target();
}

}  // namespace

Result<SelfUpdateSettings> parse_self_update_settings(std::string_view settings_json) {
  auto doc = JsonValue::parse(settings_json);
  // Missing or mistyped "endpoints" or "pubkey" keys leave their fields empty rather than failing
  // here; build() later rejects an empty endpoint list.
  if (!doc || !doc->is_object()) return err_text("the updater settings are no JSON object");
  SelfUpdateSettings settings;
  if (const JsonValue* endpoints = doc->find("endpoints");
      endpoints != nullptr && endpoints->is_array()) {
    for (const JsonValue& e : endpoints->items()) {
      // One non-text entry fails the whole settings rather than being skipped.
      if (!e.is_string()) return err_text("an updater endpoint is no text");
      settings.endpoints.push_back(e.as_string());
    }
  }
  if (const JsonValue* key = doc->find("pubkey"); key != nullptr && key->is_string()) {
    settings.pubkey = key->as_string();
  }
  return settings;
}

SelfUpdaterBuilder::SelfUpdaterBuilder(SelfUpdateSettings settings, SemVer current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

SelfUpdaterBuilder& SelfUpdaterBuilder::timeout(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  return *this;
}

SelfUpdaterBuilder& SelfUpdaterBuilder::test_overrides(SelfUpdateTestOverrides overrides) {
  test_ = std::move(overrides);
  return *this;
}

Result<SelfUpdater> SelfUpdaterBuilder::build() const {
  const SelfUpdateTestOverrides& test = test_;
  if (settings_.endpoints.empty()) return err_text("no updater endpoint is configured");
  // The test key, when set, replaces the configured one; the key is parsed once here, and the
  // check and the install reuse that parsed form.
  auto key = parse_minisign_public_key_base64(test.pubkey.value_or(settings_.pubkey));
  if (!key) return err_text("the configured public key cannot be read: " + key.error());
  SelfUpdater updater;
  updater.endpoints_ = settings_.endpoints;
  updater.key_ = *key;
  updater.current_version_ = current_version_;
  // A check_timeout override beats both the 30'000 ms default and any timeout() call.
  updater.timeout_ = test.check_timeout.value_or(timeout_);
  // The CA file comes only from the test overrides.
  updater.ca_file_ = test.ca_file;
  updater.test_ = test;
  return updater;
}

Result<std::shared_ptr<LauncherUpdate>> SelfUpdater::check() const {
  std::string last_error;
  // Only a failed fetch moves on to the next endpoint; a description or signature that fails from
  // an endpoint that answered ends the check with that error.
  for (const std::string& endpoint : endpoints_) {
    HttpsRequest request{endpoint, timeout_, {{"Accept", "application/json"}}, ca_file_};
    auto body = https_get_text(request, kMaxDescriptionBytes);
    if (!body) {
      last_error = std::move(body.error());
      continue;
    }
    auto release = parse_release_description(*body, release_platform_key());
    if (!release) return Err{std::move(release.error())};
    // An equal or older version is no update: offered 0.1.12 against current 0.1.12 compares 0 and
    // answers an empty pointer, before any signature work.
    if (compare_versions(release->version, current_version_) <= 0) {
      return std::shared_ptr<LauncherUpdate>();
    }
    auto signature = parse_minisign_signature(release->signature);
    if (!signature) return Err{std::move(signature.error())};
    // Binds the trusted comment to the offered version and this platform; the signed size it
    // answers is not kept here and is obtained again at install.
    if (auto bound =
            check_release_signature(key_, *signature, release->version, release_platform_key());
        !bound) {
      return Err{std::move(bound.error())};
    }
    auto update = std::make_shared<LauncherUpdate>();
    update->version_ = std::move(release->version);
    update->current_version_ = current_version_;
    update->notes_ = std::move(release->notes);
    update->url_ = std::move(release->url);
    update->signature_ = std::move(*signature);
    update->key_ = key_;
    update->timeout_ = timeout_;
    update->ca_file_ = ca_file_;
    update->test_ = test_;
    return update;
  }
  // Reached only when no endpoint's fetch succeeded; the error is the last endpoint's.
  return err_text(std::move(last_error));
}

void LauncherUpdate::set_timeout(std::chrono::milliseconds timeout) {
  // When the test override is set, the caller's value is ignored.
  timeout_ = test_.download_timeout.value_or(timeout);
}

Status LauncherUpdate::download_and_install(const OnChunk& on_chunk, const OnFinish& on_finish) {
  // The handle is ours, but what it carries came from the network: bind it once more.
  auto signed_size = check_release_signature(key_, signature_, version_, release_platform_key());
  if (!signed_size) return Err{std::move(signed_size.error())};
  // The signed size drives the free-space check and both size guards in the download callback.
  const uint64_t size = *signed_size;
  auto target = install_target(test_);
  if (!target) return Err{std::move(target.error())};
  // Both checks run before staging or download, so a target that cannot be replaced, or too little
  // space, costs no network traffic.
  if (auto ok = check_replaceable(*target); !ok) return ok;
  if (auto ok = check_free_space(*target, size); !ok) return ok;
  // Started before any byte arrives, so every appended piece is hashed in order.
  auto verifier = MinisignStreamVerifier::start(key_, signature_);
  if (!verifier) return Err{std::move(verifier.error())};
  auto staged = StagedFile::create(*target);
  if (!staged) return Err{std::move(staged.error())};

  HttpsRequest request{url_, timeout_, {{"Accept", "application/octet-stream"}}, ca_file_};
  uint64_t received = 0;
  auto downloaded = https_download(
      request, [&](std::string_view piece, std::optional<uint64_t> length) -> Status {
        // Only the first piece compares the announced length: with a signed size of 1000, a
        // Content-Length of 1200 fails before anything is written.
        if (received == 0 && length && *length != size) {
          return err_text("the server announces " + std::to_string(*length) +
                          " bytes, the signed package has " + std::to_string(size));
        }
        // Written as a subtraction because received never exceeds size; size 1000, received 900
        // and a piece of 150 gives 150 > 100 and stops.
        if (piece.size() > size - received) {
          return err_text("the package is larger than its signed size of " + std::to_string(size) +
                          " bytes");
        }
        received += piece.size();
        if (auto ok = staged->append(piece); !ok) return ok;
        verifier->update({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
        on_chunk(piece.size(), length);
        return {};
      });
  if (!downloaded) return downloaded;
  // A body that ended early fails here, for example after 900 of 1000 bytes.
  if (received != size) {
    return err_text("the package ended after " + std::to_string(received) + " of its " +
                    std::to_string(size) + " signed bytes");
  }
  // on_finish runs before the signature check, so it reports a complete body, not a successful
  // install.
  on_finish();
  // The digest is of the bytes written to the staging file, which only this process can write.
  if (auto ok = verifier->finish(); !ok) return ok;
  // Only this step replaces the target; every earlier return leaves the launcher's file untouched.
  return staged->commit();
}

void remove_leftover_update_files(const SelfUpdateTestOverrides& overrides) {
  // A target that cannot be determined is skipped without an error.
  if (auto target = install_target(overrides)) remove_leftover_staging_files(*target);
}

}  // namespace nimbra
