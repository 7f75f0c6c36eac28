// The patch list ("manifest-linux.json"): its records, its fetch from the patch server with
// retries, and its validation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "updater/http_agent.h"
#include "updater/retry.h"
#include "updater/update_error.h"

namespace nimbra {

struct FileEntry {
  std::string path;    // as the list spells it; '/' and '\' both separate folders
  uint64_t size = 0;   // bytes
  std::string sha256;  // 64 hexadecimal digits, lower-case once fetch_manifest returns
  bool exec = false;   // must be executable once installed

  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;  // in list order, which later steps keep
};

template <>
struct JsonRecord<FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::tuple{
      json_required("path", &FileEntry::path),
      json_required("size", &FileEntry::size),
      json_required("sha256", &FileEntry::sha256),
      json_optional("exec", &FileEntry::exec),
  };
};

template <>
struct JsonRecord<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      json_required("version", &Manifest::version),
      json_required("files", &Manifest::files),
  };
};

// Bodies longer than this are refused ("<url> is too big").
inline constexpr uint64_t kMaxManifestBytes = 64ull * 1024 * 1024;

// "<base without trailing '/'>/<channel>/manifest-linux.json".
std::string manifest_url(std::string_view base, std::string_view channel);

// Fetches, reads and validates the patch list. Up to 5 attempts, tried again only after a
// Download failure other than "too big"; before each retry it logs "[updater] manifest attempt
// <n> failed: <detail>" and waits retry_backoff(n), which the raised `cancel` flag ends with
// Cancelled. An attempt in progress is never interrupted. Digests come back lower-cased.
Result<Manifest, UpdateError> fetch_manifest(std::string_view base, std::string_view channel,
                                             const Agent& agent, const std::atomic<bool>& cancel,
                                             const RetryClock& clock = real_retry_clock());

// Every path safe (UnsafePath), every digest 64 hexadecimal digits (ChecksumMismatch), no path
// twice after '\' -> '/' and full Unicode lower-casing (DuplicatePath); the first failing entry
// in list order decides, its path exactly as the list spells it.
Result<void, UpdateError> validate_manifest(const std::vector<FileEntry>& files);

}  // namespace nimbra
