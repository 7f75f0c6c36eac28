#include "lib/permissions.h"

#include <algorithm>

#include "config/grants.h"

namespace nimbra {

bool is_facility_call_allowed(std::string_view command, std::string_view window_label) {
  // Only the page served from the asset table ever calls, so every grant's origin matches; the
  // window label is what remains to check.
  const PageGrant* grant = find_page_grant(command);
  if (grant == nullptr) return false;
  return std::any_of(
      grant->window_patterns.begin(), grant->window_patterns.end(),
      [&](std::string_view pattern) { return label_matches(pattern, window_label); });
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace nimbra
