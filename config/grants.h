// The page's grant list: which calls of the shell's own facilities ("plugin:<module>|<command>")
// the page in the main window may make. Fixed at build time; nothing grants or withdraws a
// permission while the program runs, so this list is all the permission check consults.
#pragma once

#include <span>
#include <string_view>

namespace nimbra {

struct PageGrant {
  std::string_view key;  // "plugin:" + module + "|" + command
  // Glob patterns of the window labels the grant applies to ('*' any run, '?' one character).
  std::span<const std::string_view> window_patterns;
  // Glob patterns of web-view labels; empty in every grant of this program.
  std::span<const std::string_view> webview_patterns;
  // The grant is for the application's own page served from the asset table, not a remote one.
  bool local_page_only;
};

// The page's permission data as the application context carries it. Nothing is denied and no
// command or global scope is set, so the grants are all there is. The shell's catalogue of its
// facilities' permissions is not carried: it only serves permissions granted at run time, and
// this program grants none.
struct PagePermissions {
  std::span<const PageGrant> grants;  // every grant, ordered by key, one per key
};
const PagePermissions& page_permissions();

// The grant for `key`, or nullptr.
const PageGrant* find_page_grant(std::string_view key);

// Glob match of a whole label against a pattern.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace nimbra
