// The hash cache: for one game folder, the size, modification time and SHA-256 that the patcher
// last established for each patch-list file, so that an unchanged file is not read again. Kept
// as one compact JSON file per game folder under "<data folder>/hash-cache/". An optimisation
// only: an unreadable file is an empty cache, a failed save is logged by the caller.
//
// Owned by the update job's thread; the worker pools never touch it. The file's format:
// doc/hash-cache.md.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/io_error.h"
#include "common/json.h"
#include "common/path.h"
#include "common/result.h"

namespace nimbra {

struct Cached {
  uint64_t size = 0;
  uint64_t mtime = 0;  // nanoseconds since the epoch; 0 = unknown, never matches
  std::string sha256;
};

struct HashCache {
  // Keyed by the patch list's path text exactly as spelt there (byte comparison). Entries are
  // only added or replaced, never removed.
  std::unordered_map<std::string, Cached> files;
};

// The cache file's records, read strictly: all three fields of an entry are required.
template <>
struct JsonRecord<Cached> {
  static constexpr std::string_view name = "Cached";
  static constexpr auto fields = std::tuple{
      json_required("size", &Cached::size),
      json_required("mtime", &Cached::mtime),
      json_required("sha256", &Cached::sha256),
  };
};

template <>
struct JsonRecord<HashCache> {
  static constexpr std::string_view name = "HashCache";
  static constexpr auto fields = std::tuple{json_required("files", &HashCache::files)};
};

// "<data_dir>/hash-cache/<16 hex>.json", the digits being the first 16 of the SHA-256 of the
// game folder's display text with trailing '/' and '\' removed and full Unicode lower-casing:
// spellings that differ in case or trailing separators share one file.
Path hash_cache_path(const Path& data_dir, const Path& game_dir);

// The largest cache file read for a patch list of `listed_files` files: a generous 4 KiB a
// record (one takes about 150 bytes and its path) with a floor of 16 MiB for the records that
// earlier patch lists left behind. Beyond it the file is not read into memory.
uint64_t hash_cache_byte_limit(size_t listed_files);

// Never fails: a missing, unreadable or malformed file (any deviation at all) is an empty cache,
// and so is anything but a regular file at that name (a FIFO or a device is never waited on or
// read) or a file larger than hash_cache_byte_limit(listed_files). The run's save then replaces
// it.
HashCache load_hash_cache(const Path& cache_path, size_t listed_files);

// Creates the parent folders and replaces the file through "<16 hex>.tmp" beside it
// (replace_file_durably), so a reader sees the old or the new content, never a part, and a power
// loss leaves one of them. Returns the first failure.
// The file holds the compact document {"files":{"<path>":{"size":N,"mtime":N,"sha256":"..."}}}.
Result<void, IoError> save_hash_cache(const HashCache& cache, const Path& cache_path);

// Modification time in nanoseconds since the epoch, wrapping modulo 2^64; 0 for a time before
// the epoch or with invalid nanoseconds.
uint64_t mtime_nanos(const struct stat& st);

// Sets the entry of `path` from the file's status and the digest, replacing any old entry.
void update_cache_entry(HashCache& cache, const std::string& path, const struct stat& st,
                        std::string sha256);
// The same from a size and a modification time (as `mtime_nanos` gives it) read earlier.
void update_cache_entry(HashCache& cache, std::string path, uint64_t size, uint64_t mtime_nanos,
                        std::string sha256);

}  // namespace nimbra
