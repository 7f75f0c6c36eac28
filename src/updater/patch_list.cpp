#include "updater/patch_list.h"

#include <array>
#include <functional>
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

// The set of folded paths seen so far: the texts side by side in one buffer, found through an
// open-addressing table of (hash, index) pairs sized once for the whole list. A set of
// separate strings cost two allocations and a chain walk per path.
class FoldedPathSet {
 public:
  // Sized for `count` paths of `text_bytes` in all (more when lower-casing lengthens some).
  FoldedPathSet(size_t count, size_t text_bytes) {
    texts_.reserve(text_bytes);
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    slots_.assign(slots, Slot{});
    spans_.reserve(count);
  }

  // False when an equal text is in the set already; the text is then not added.
  bool insert_folded(std::string_view path) {
    const size_t from = texts_.size();
    append_folded(texts_, path);
    const std::string_view key(texts_.data() + from, texts_.size() - from);
    const size_t hash = std::hash<std::string_view>{}(key);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index == 0) {
        spans_.push_back(Span{from, key.size()});
        slot = Slot{hash, spans_.size()};
        return true;
      }
      if (slot.hash == hash) {
        const Span& other = spans_[slot.index - 1];
        if (std::string_view(texts_.data() + other.from, other.size) == key) {
          texts_.resize(from);
          return false;
        }
      }
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    size_t index = 0;  // into spans_, plus one; 0 for a free slot
  };
  struct Span {
    size_t from, size;
  };
  std::string texts_;
  std::vector<Span> spans_;
  std::vector<Slot> slots_;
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
  size_t text_bytes = 0;
  for (const FileEntry& f : files) text_bytes += f.path.size();
  FoldedPathSet seen(files.size(), text_bytes);
  for (const FileEntry& f : files) {
    if (!is_safe_relative_path(f.path)) return Err{UpdateError::unsafe_path(f.path)};
    if (!is_hex_digest(f.sha256)) return Err{UpdateError::checksum_mismatch(f.path)};
    if (!seen.insert_folded(f.path)) return Err{UpdateError::duplicate_path(f.path)};
  }
  return {};
}

}  // namespace nimbra
