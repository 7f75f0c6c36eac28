// The self-update facility: finds the launcher's release on the patch server, decides whether it
// is an update, downloads the package, verifies its Minisign signature and installs it over the
// running launcher. Network work runs on the caller's thread; nothing here touches a window.
//
// Only the exact release that the signature names is ever installed: the signature's trusted
// comment states version, platform and size (doc/release-format.md), and both the check and the
// install refuse a release whose offer differs from it in any of the three.
//
//   auto updater = SelfUpdaterBuilder(settings, current_version).timeout(10s).build();
//   auto update = updater->check();              // a handle, nullptr when none, or an error
//   update.value()->set_timeout(300s);
//   update.value()->download_and_install(on_chunk, on_finish);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/path.h"
#include "common/result.h"
#include "common/semver.h"
#include "selfupdate/minisign.h"

namespace nimbra {

// The facility's settings from the application configuration ("endpoints", "pubkey").
struct SelfUpdateSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // the Minisign public-key file in standard Base64
};
Result<SelfUpdateSettings> parse_self_update_settings(std::string_view settings_json);

// Test builds and the headless runner only; the launcher never sets these. Each set member
// replaces what the configuration or the caller gives, for the updater built with them
// (SelfUpdaterBuilder::test_overrides) and the updates it finds.
struct SelfUpdateTestOverrides {
  std::optional<std::string> pubkey;  // Base64 of a public-key file
  std::optional<Path> ca_file;        // trusted roots in place of the system's store
  std::optional<std::chrono::milliseconds> check_timeout;
  std::optional<std::chrono::milliseconds> download_timeout;
  std::optional<Path> install_target;  // the file an install replaces
};
// One found update: what the release offers and what its download needs. Not thread-safe; one
// owner at a time.
class LauncherUpdate {
 public:
  using OnChunk = std::function<void(size_t length, std::optional<uint64_t> content_length)>;
  using OnFinish = std::function<void()>;

  const SemVer& version() const { return version_; }
  const SemVer& current_version() const { return current_version_; }
  const std::optional<std::string>& notes() const { return notes_; }

  // The total time-out of the download, from the request's start to the body's end.
  void set_timeout(std::chrono::milliseconds timeout);

  // Checks the signature's claim again, that the launcher's file can be replaced and that the
  // signed size fits beside it; then GET of the package with "Accept: application/octet-stream";
  // `on_chunk` once per received piece, `on_finish`
  // once the body is complete; then the signature check and the install. The body must have the
  // signed size: a Content-Length other than it, or one that cannot be read, fails before a byte
  // is written, a body that passes the size stops at once, a shorter one fails. On any failure the
  // launcher's file is untouched.
  Status download_and_install(const OnChunk& on_chunk, const OnFinish& on_finish);

 private:
  friend class SelfUpdater;
  SemVer version_;
  SemVer current_version_;
  std::optional<std::string> notes_;
  std::string url_;
  MinisignSignature signature_;  // bound to version_ and this platform by the check
  MinisignPublicKey key_;
  std::chrono::milliseconds timeout_{0};
  std::optional<Path> ca_file_;
  SelfUpdateTestOverrides test_;
};

class SelfUpdater {
 public:
  // Fetches the release description from the endpoints in order (the first that answers) and
  // picks this platform's entry. An update exists only when the offered version is greater than
  // the current one in the full semantic-version order. nullptr: no update. An offer whose
  // signature is not the configured key's, not prehashed, or whose trusted comment does not name
  // exactly the offered version and this platform with a size is an error.
  Result<std::shared_ptr<LauncherUpdate>> check() const;

 private:
  friend class SelfUpdaterBuilder;
  std::vector<std::string> endpoints_;
  MinisignPublicKey key_;
  SemVer current_version_;
  std::chrono::milliseconds timeout_{0};
  std::optional<Path> ca_file_;
  SelfUpdateTestOverrides test_;
};

class SelfUpdaterBuilder {
 public:
  SelfUpdaterBuilder(SelfUpdateSettings settings, SemVer current_version);
  // The total time-out of each request of the check.
  SelfUpdaterBuilder& timeout(std::chrono::milliseconds timeout);
  // Test runs only.
  SelfUpdaterBuilder& test_overrides(SelfUpdateTestOverrides overrides);
  // Fails without an endpoint or with a public key that cannot be read.
  Result<SelfUpdater> build() const;

 private:
  SelfUpdateSettings settings_;
  SemVer current_version_;
  std::chrono::milliseconds timeout_{30'000};
  SelfUpdateTestOverrides test_;
};

// Removes staging files that an interrupted install left beside the launcher's file (or beside
// the test runs' install target).
void remove_leftover_update_files(const SelfUpdateTestOverrides& overrides = {});

}  // namespace nimbra
