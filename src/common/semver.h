// Semantic versions (semver.org 2.0.0): parsing and precedence. The launcher's own version is
// parsed from its configuration at start, and the self-update compares offered versions with it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimbra {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release identifiers without the leading '-'; empty when none
  std::string build;  // build metadata without the leading '+'; empty when none

  std::string text() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict: three numeric parts without leading zeros, optional "-pre" and "+build" parts made of
// dot-separated non-empty [0-9A-Za-z-] identifiers (numeric pre-release identifiers without
// leading zeros). No surrounding blanks, no "v" prefix. The error names what is wrong.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: the numeric parts, then a version with a pre-release part below one without, then
// pre-release identifiers one by one (numeric below alphanumeric, numbers by value, others by
// bytes, a shorter list below a longer one with the same start). Build metadata does not count.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// The full order: precedence first; build metadata decides only between versions of equal
// precedence, a version without it below one with it, then identifier by identifier as for
// pre-release parts (numeric identifiers by value, leading zeros allowed here; equal values by
// their text). Equal only when the texts are equal.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace nimbra
