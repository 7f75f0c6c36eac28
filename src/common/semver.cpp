/*
 * Parses semantic version texts and orders them. parse_semver first cuts off build metadata after
 * the first '+', then a pre-release after the first '-' of the rest, checks their identifiers, and
 * then reads exactly three numeric fields. compare_precedence orders by the numbers and then the
 * pre-release, ignoring build metadata; compare_versions breaks remaining ties on build metadata,
 * so only equal texts compare equal.
 */
#include "common/semver.h"

#include <vector>

#include "common/ascii.h"

namespace nimbra {
namespace {

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and "" gives one empty part, which
// check_identifiers and parse_number reject.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return err_text("empty " + std::string(what) + " version number");
  if (!all_digits(s)) return err_text("invalid character in " + std::string(what) + " version");
  if (s.size() > 1 && s[0] == '0')
    return err_text("invalid leading zero in " + std::string(what) + " version number");
  uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<uint64_t>(c - '0');
    // Rejects when value * 10 + digit would pass UINT64_MAX: for 18446744073709551616 the last
    // step has value 1844674407370955161 above (MAX - 6) / 10 = 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10)
      return err_text("value of " + std::string(what) + " version number exceeds u64");
    value = value * 10 + digit;
  }
  return value;
}

Status check_identifiers(std::string_view s, bool is_pre) {
  const char* what = is_pre ? "pre-release" : "build metadata";
  for (auto id : split_dots(s)) {
    if (id.empty()) return err_text(std::string("empty identifier segment in ") + what);
    for (char c : id)
      if (!is_ident_char(c)) return err_text(std::string("invalid character in ") + what);
    // Numeric pre-release identifiers may not start with 0; build metadata may ("001").
    if (is_pre && id.size() > 1 && id[0] == '0' && all_digits(id))
      return err_text("invalid leading zero in pre-release identifier");
  }
  return {};
}

// E.g. "007" gives "7" and "000" gives "0".
std::string_view without_leading_zeros(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Dot-separated identifiers one by one: numeric below alphanumeric, numbers by value, others by
// bytes; a shorter list below a longer one with the same start. Numbers of equal value written
// differently (build metadata allows leading zeros) are ordered by their text, so that only equal
// texts compare equal.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto xs = split_dots(a);
  auto ys = split_dots(b);
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    bool x_num = all_digits(xs[i]);
    bool y_num = all_digits(ys[i]);
    if (x_num != y_num) return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    if (x_num) {
      auto x = without_leading_zeros(xs[i]);
      auto y = without_leading_zeros(ys[i]);
      // Without leading zeros, a longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    }
    // For numbers equal in value this orders the written texts ("01" before "1"); for alphanumeric
    // identifiers it is the byte order.
    if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
  }
  // All shared identifiers equal: the shorter list ranks lower, so "alpha" < "alpha.1".
  return xs.size() <=> ys.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The '+' is split first, so a hyphen inside build metadata stays there: "1.0.0+a-b" has build
  // "a-b" and no pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(v.build, false); !ok) return Err{std::move(ok.error())};
  }
  // Only the first '-' splits, so "1.0.0-rc-1" has pre-release "rc-1".
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(v.pre, true); !ok) return Err{std::move(ok.error())};
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return err_text("expected major.minor.patch");
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  // Pointers to the three fields let one loop fill them and name each in its error text.
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], kNames[i]);
    if (!n) return Err{std::move(n.error())};
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    // A version without a pre-release part ranks above one with it.
    return a.pre.empty() <=> b.pre.empty();
  }
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // A version without build metadata ranks below one with it: "1.0.0" < "1.0.0+x"; two without are
  // equal.
  if (a.build.empty() || b.build.empty()) return b.build.empty() <=> a.build.empty();
  return compare_identifiers(a.build, b.build);
}

}  // namespace nimbra
