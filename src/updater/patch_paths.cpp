/*
 * Decides whether a patch list path stays inside the game folder. is_safe_relative_path walks the
 * path segment by segment and refuses any form that could escape the folder or clash with the
 * patcher's own names. safe_relative_path builds on that test, and resolve_target adds a check
 * that the joined path still starts with the folder.
 */
#include "updater/patch_paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

namespace nimbra {
namespace {

// Invalid UTF-8 decodes to a negative value, which counts as not white space.
bool is_white_space(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// A segment equals itself with leading and trailing white space removed.
bool is_trimmed(std::string_view seg) {
  if (seg.empty()) return true;
  const auto front = static_cast<unsigned char>(seg.front());
  const auto back = static_cast<unsigned char>(seg.back());
  if (front < 0x80 && back < 0x80) {
    // Both ends ASCII (the usual case): its white space is TAB to CR and the space.
    const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return !space(front) && !space(back);
  }
  // Decodes only the first and last code points; for example, a segment that starts with U+00A0, a
  // White_Space character, is refused.
  const auto* s = reinterpret_cast<const uint8_t*>(seg.data());
  int32_t len = static_cast<int32_t>(seg.size());
  UChar32 first, last;
  int32_t i = 0;
  U8_NEXT(s, i, len, first);
  int32_t j = len;
  U8_PREV(s, 0, j, last);
  return !is_white_space(first) && !is_white_space(last);
}

// `lower` is in lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  // Only `text` is folded, so ".Patch-TMP" matches ".patch-tmp", while a `lower` holding capitals
  // could never match.
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

UpdateError unsafe(std::string_view text) {
  return UpdateError::unsafe_path(std::string(text));
}

}  // namespace

bool is_staging_component(std::string_view component) {
  return equals_ignoring_ascii_case(component, kStagingDirName);
}

bool is_write_probe_component(std::string_view component) {
  return equals_ignoring_ascii_case(component, kWriteProbeName);
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty()) return false;
  if (text.find('\0') != std::string_view::npos || text.find(':') != std::string_view::npos) {
    return false;
  }
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (is_separator(text.front())) return false;
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view seg = text.substr(start, end - start);
    // A separator at the end leaves an empty last segment, so "a/" is refused; the rule on a final
    // '.' also covers "." and "..".
    if (seg.empty() || seg == "." || seg == ".." || seg.back() == '.' || !is_trimmed(seg)) {
      return false;
    }
    // Only the first segment is tested against the reserved names, so "x/.patch-tmp" passes.
    if (first && (is_staging_component(seg) || is_write_probe_component(seg))) return false;
    first = false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

Result<Path, UpdateError> safe_relative_path(std::string_view text) {
  if (!is_safe_relative_path(text)) return Err{unsafe(text)};
  std::string t(text);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  return Path(std::move(t));
}

Result<Path, UpdateError> resolve_target(const Path& dir, std::string_view text) {
  auto rel = safe_relative_path(text);
  if (!rel.ok()) return Err{std::move(rel).error()};
  Path target = dir.join(rel->bytes());
  // A second guard after the segment rules, judged by Path's own join and prefix test.
  if (!target.starts_with(dir)) return Err{unsafe(text)};
  return target;
}

}  // namespace nimbra
