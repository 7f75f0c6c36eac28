#include "common/path.h"

#include "common/byte_scan.h"

namespace nimbra {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` = the length of the maximal
// invalid subpart to replace (at least 1).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char d = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (d < l || d > h) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are copied whole: patch lists and caches are nearly all ASCII.
    size_t ascii = byte_scan::skip_ascii(bytes.data(), i, bytes.size());
    if (ascii > i) {
      out.append(bytes.substr(i, ascii - i));
      i = ascii;
      continue;
    }
    size_t bad;
    size_t n = utf8_sequence(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  size_t bad;
  return utf8_sequence(bytes, i, bad);
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    i = byte_scan::skip_ascii(bytes.data(), i, bytes.size());
    if (i == bytes.size()) break;
    size_t bad;
    size_t n = utf8_sequence(bytes, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

Path Path::join(std::string_view name) const {
  std::string out = bytes_;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return Path(std::move(out));
}

std::vector<std::string_view> Path::components() const {
  std::vector<std::string_view> out;
  std::string_view s = bytes_;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.push_back(s.substr(0, 1));
    i = 1;
  }
  bool first = true;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && !(part == "." && !(first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

std::optional<Path> Path::parent() const {
  auto comps = components();
  if (comps.empty()) return std::nullopt;
  std::string_view last = comps.back();
  if (last == "/") return std::nullopt;
  // The parent is the text before the last component, without the separators that lead to it.
  size_t end = static_cast<size_t>(last.data() - bytes_.data());
  while (end > 0 && bytes_[end - 1] == '/') --end;
  if (end == 0 && is_absolute()) return Path(std::string("/"));
  std::string_view head(bytes_.data(), end);
  // Inner "." components before the last one are dropped with it ("a/./b" -> "a").
  while (head.size() >= 2 && head.substr(head.size() - 2) == "/.") {
    head.remove_suffix(2);
    while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  }
  return Path(head);
}

std::optional<std::string> Path::file_name() const {
  auto comps = components();
  if (comps.empty()) return std::nullopt;
  std::string_view last = comps.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

bool Path::starts_with(const Path& prefix) const {
  // The common case, a path built by joining names to the prefix, is settled on the bytes: the
  // prefix's text followed by a separator splits into the prefix's components and then others.
  // The update check asks this once per listed file.
  const std::string& p = prefix.bytes_;
  if (bytes_.compare(0, p.size(), p) == 0 &&
      (bytes_.size() == p.size() || p.empty() || p.back() == '/' || bytes_[p.size()] == '/')) {
    return true;
  }
  auto mine = components();
  auto theirs = prefix.components();
  if (theirs.size() > mine.size()) return false;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (mine[i] != theirs[i]) return false;
  }
  return true;
}

bool operator==(const Path& a, const Path& b) {
  return a.bytes_ == b.bytes_ || a.components() == b.components();
}

}  // namespace nimbra
