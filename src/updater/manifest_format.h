// The patch list ("manifest-linux.json") as read and validated: its records, the reading of a
// fetched body, and the validation of its entries. No network here; manifest_fetch.h fetches it.
// The format and the server's tree: doc/patch-list.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "updater/update_error.h"

namespace nimbra {

struct FileEntry {
  std::string path;    // as the list spells it; '/' and '\' both separate folders
  uint64_t size = 0;   // bytes
  std::string sha256;  // 64 hexadecimal digits, lower-cased when the list is read
  bool exec = false;   // must be executable once installed
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;  // in list order, which later steps keep
};

// A list of entries that lie elsewhere, as the check answers its downloads (entries of the
// patch list, which outlives the run's steps): a patch list of 100,000 entries is not copied.
using EntryRefs = std::vector<const FileEntry*>;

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

// Reads a fetched body: UTF-8 with every invalid sequence replaced, then the JSON record
// (BadManifest on failure); digests lower-cased (A-Z only); then validate_manifest.
Result<Manifest, UpdateError> read_manifest(std::string_view body);

// Every path safe (UnsafePath), every digest 64 hexadecimal digits (ChecksumMismatch), no path
// twice after '\' -> '/' and full Unicode lower-casing (DuplicatePath); the first failing entry
// in list order decides, its path exactly as the list spells it. Then no listed path may be a
// folder of another, compared the same way (BadManifest naming both: such a list can never
// be installed).
Result<void, UpdateError> validate_manifest(const std::vector<FileEntry>& files);

}  // namespace nimbra
