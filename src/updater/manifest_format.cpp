#include "updater/manifest_format.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_scan.h"
#include "common/path.h"
#include "common/unicode.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

constexpr auto kHexDigit = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'f'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'F'; ++c) table[c] = true;
  return table;
}();

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  bool hex = true;
  for (char c : s) hex &= kHexDigit[static_cast<unsigned char>(c)];
  return hex;
}

// The folded spelling of a path: '\' as '/', full Unicode lower-casing (ASCII: A-Z only),
// appended to `out`.
void append_folded(std::string& out, std::string_view path) {
  if (byte_scan::skip_ascii(path.data(), 0, path.size()) == path.size()) {
    for (char c : path) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '\\') c = '/';
      out.push_back(c);
    }
    return;
  }
  const size_t from = out.size();
  out += unicode_lowercase(path);
  for (size_t i = from; i < out.size(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
}

// The folded paths of a list, side by side in one buffer, and the search for the first one
// equal to an earlier one, through an open-addressing table of (hash, index) pairs sized once
// for the whole list. A set of separate strings cost two allocations and a chain walk per path;
// here the table's slots are fetched ahead of their turn, since nearly every probe of a table
// of this size misses the processor's caches.
class FoldedPaths {
 public:
  // Sized for `count` paths of `text_bytes` in all (more when lower-casing lengthens some).
  FoldedPaths(size_t count, size_t text_bytes) {
    texts_.reserve(text_bytes);
    keys_.reserve(count);
  }

  void add(std::string_view path) {
    const size_t from = texts_.size();
    append_folded(texts_, path);
    const size_t size = texts_.size() - from;
    keys_.push_back(Key{std::hash<std::string_view>{}(text(from, size)), from, size});
  }

  // The index of the first path equal to an earlier one, or nothing.
  std::optional<size_t> first_repeat() {
    size_t slots = 16;
    while (slots < 2 * keys_.size()) slots *= 2;
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    constexpr size_t kAhead = 8;
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (k + kAhead < keys_.size()) __builtin_prefetch(&slots_[keys_[k + kAhead].hash & mask]);
      const Key& key = keys_[k];
      for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
          slots_[i] = k + 1;
          break;
        }
        const Key& other = keys_[slots_[i] - 1];
        if (other.hash == key.hash && text(other.from, other.size) == text(key.from, key.size)) {
          return k;
        }
      }
    }
    return std::nullopt;
  }

  // After first_repeat() found nothing (every path then sits in the table): the first path, in
  // list order, one of whose folders is itself a listed path, with that path's index. Such a
  // list can never be installed: the file would have to be a folder as well.
  std::optional<std::pair<size_t, size_t>> first_inside_listed_file() const {
    const size_t mask = slots_.size() - 1;
    for (size_t k = 0; k < keys_.size(); ++k) {
      const std::string_view path = text(keys_[k].from, keys_[k].size);
      for (size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        const std::string_view folder = path.substr(0, slash);
        const size_t hash = std::hash<std::string_view>{}(folder);
        for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
          const Key& other = keys_[slots_[i] - 1];
          if (other.hash == hash && text(other.from, other.size) == folder) {
            return std::pair{k, slots_[i] - 1};
          }
        }
      }
    }
    return std::nullopt;
  }

 private:
  struct Key {
    size_t hash, from, size;
  };
  std::string_view text(size_t from, size_t size) const {
    return std::string_view(texts_).substr(from, size);
  }
  std::string texts_;
  std::vector<Key> keys_;
  std::vector<size_t> slots_;  // index into keys_ plus one; 0 for a free slot
};

}  // namespace

Result<Manifest, UpdateError> read_manifest(std::string_view body) {
  // The repair copies the whole body; a valid body (the usual case) is read in place.
  std::string repaired;
  std::string_view text = body;
  if (!is_valid_utf8(body)) {
    repaired = utf8_lossy(body);
    text = repaired;
  }
  auto parsed = parse_json<Manifest>(text);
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
  // Each entry's own tests first, up to the first that fails; then the search for a repeated
  // path among the entries before it. A repeat found there comes earlier in list order, so it
  // decides; otherwise the failing entry does.
  size_t text_bytes = 0;
  for (const FileEntry& f : files) text_bytes += f.path.size();
  FoldedPaths folded(files.size(), text_bytes);
  std::optional<UpdateError> entry_failure;
  for (const FileEntry& f : files) {
    if (!is_safe_relative_path(f.path)) {
      entry_failure = UpdateError::unsafe_path(f.path);
      break;
    }
    if (!is_hex_digest(f.sha256)) {
      entry_failure = UpdateError::checksum_mismatch(f.path);
      break;
    }
    folded.add(f.path);
  }
  if (auto repeat = folded.first_repeat())
    return Err{UpdateError::duplicate_path(files[*repeat].path)};
  if (entry_failure) return Err{std::move(*entry_failure)};
  if (auto nested = folded.first_inside_listed_file()) {
    const std::string& inside = files[nested->first].path;
    const std::string& file = files[nested->second].path;
    return Err{UpdateError::bad_manifest(
        JsonError{file + " is listed as a file and as a folder of " + inside})};
  }
  return {};
}

}  // namespace nimbra
