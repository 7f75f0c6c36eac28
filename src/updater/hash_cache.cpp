/*
 * Maps a game folder to its cache file, bounds how much of that file may be read, loads it
 * leniently, saves it by whole replacement and builds records from a file's status. Loading never
 * fails: any read or parse failure gives an empty cache, which the run's later save overwrites.
 * Saving streams the JSON straight into a temporary sibling, which replace_file_durably puts in
 * place of the old file.
 */
#include "updater/hash_cache.h"

#include <openssl/sha.h>

#include <limits>

#include "common/file_system.h"
#include "common/json.h"
#include "common/saturating.h"
#include "common/unicode.h"
#include "updater/hash_file.h"

namespace nimbra {

Path hash_cache_path(const Path& data_dir, const Path& game_dir) {
  std::string text = game_dir.display();
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  // Lower-casing after stripping separators makes "/Games/Nimbra/" and "/games/nimbra" hash to one
  // key.
  std::string key = unicode_lowercase(text);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
  // Only the first 8 digest bytes are used, which gives the 16 hex digits of the name.
  return data_dir.join("hash-cache").join(to_hex(md, 8) + ".json");
}

uint64_t hash_cache_byte_limit(size_t listed_files) {
  constexpr uint64_t kFloor = uint64_t{16} << 20;
  constexpr uint64_t kPerRecord = 4096;
  uint64_t records = 0;
  // For 10,000 files the records take 40,960,000 bytes, and the floor brings the limit to
  // 57,737,216. An overflowing product returns the maximum, so no size is refused.
  if (__builtin_mul_overflow(static_cast<uint64_t>(listed_files), kPerRecord, &records)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return saturating_add(kFloor, records);
}

HashCache load_hash_cache(const Path& cache_path, size_t listed_files) {
  Result<std::string, IoError> text =
      read_whole_file(cache_path, hash_cache_byte_limit(listed_files));
  if (!text.ok()) return {};
  Result<HashCache, JsonError> cache = parse_json<HashCache>(*text);
  if (!cache.ok()) return {};
  return std::move(cache).value();
}

Result<void, IoError> save_hash_cache(const HashCache& cache, const Path& cache_path) {
  if (std::optional<Path> parent = cache_path.parent(); parent && !parent->empty()) {
    if (auto r = create_dir_all(*parent); !r.ok()) return r;
  }
  // The temporary sibling keeps the 16 digits and swaps the extension: "<digits>.tmp".
  std::string tmp_bytes = cache_path.bytes();
  // A dot counts only after the last '/', so "dir.v2/cache" becomes "dir.v2/cache.tmp", not
  // "dir.tmp".
  if (size_t dot = tmp_bytes.rfind('.');
      dot != std::string::npos && tmp_bytes.find('/', dot) == std::string::npos) {
    tmp_bytes.resize(dot);
  }
  const Path tmp(tmp_bytes + ".tmp");
  // Written as it is produced, in pieces of 1 MiB: the whole document of a 100,000-file cache
  // (13 MB) was built in a buffer of its own first, grown by copying, then written.
  return replace_file_durably(cache_path, tmp, [&](FileOut& file) {
    JsonWriter w([&](std::string_view piece) { file.append(piece); }, 1 << 20);
    write_json(w, cache);
    w.flush();
  });
}

uint64_t mtime_nanos(const struct stat& st) {
  const struct timespec& t = st.st_mtim;
  // Such a time becomes 0, which never matches a stored time, so the file is hashed again.
  if (t.tv_nsec < 0 || t.tv_nsec >= 1'000'000'000 || t.tv_sec < 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

void update_cache_entry(HashCache& cache, const std::string& path, const struct stat& st,
                        std::string sha256) {
  cache.files[path] = Cached{static_cast<uint64_t>(st.st_size), mtime_nanos(st), std::move(sha256)};
}

void update_cache_entry(HashCache& cache, std::string path, uint64_t size, uint64_t mtime_nanos,
                        std::string sha256) {
  cache.files[std::move(path)] = Cached{size, mtime_nanos, std::move(sha256)};
}

}  // namespace nimbra
