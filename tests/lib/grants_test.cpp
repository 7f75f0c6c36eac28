/*
 * Tests the table of facility permissions granted to the launcher's page, and the checks that use
 * it. The table is sorted by command key, each key has the form "plugin:<module>|<command>", and
 * each entry is limited to the window labelled main. is_facility_call_allowed answers by exact key
 * and window label, label_matches implements the window patterns with * and ?, and
 * acl_refusal_text words a refused call.
 */
#include "config/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/permissions.h"

namespace nimbra {
namespace {

// Sorted, unique keys let find_page_grant search by order. The per-module counts add up to 97:
// 8+1+4+5+22+1+8+1+12+4+31.
TEST(Grants, NinetySevenKeysForTheMainWindowOnly) {
  std::map<std::string, int> per_module;
  std::string_view previous;
  const std::span<const PageGrant> grants = page_permissions().grants;
  for (const PageGrant& grant : grants) {
    // The strict less-than check against the previous key catches both wrong order and duplicates.
    // The first key only has to be non-empty.
    EXPECT_LT(previous, grant.key) << "sorted and unique";
    previous = grant.key;
    ASSERT_TRUE(grant.key.starts_with("plugin:")) << grant.key;
    size_t bar = grant.key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << grant.key;
    // Offset 7 is the length of "plugin:", so the module is the text between that prefix and the
    // bar.
    ++per_module[std::string(grant.key.substr(7, bar - 7))];
    ASSERT_EQ(grant.window_patterns.size(), 1u) << grant.key;
    EXPECT_EQ(grant.window_patterns[0], "main");
    EXPECT_TRUE(grant.webview_patterns.empty()) << grant.key;
    EXPECT_TRUE(grant.local_page_only) << grant.key;
    // Comparing addresses shows that the lookup returns the entry inside the table itself, for
    // every key.
    EXPECT_EQ(find_page_grant(grant.key), &grant);
  }
  EXPECT_EQ(grants.size(), 97u);
  std::map<std::string, int> expected{
      {"app", 8},  {"dialog", 1},    {"event", 4}, {"image", 5},   {"menu", 22},   {"opener", 1},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 31},
  };
  EXPECT_EQ(per_module, expected);
}

TEST(Grants, FacilityCallsFromThePage) {
  struct Case {
    std::string_view command;
    std::string_view window;
    bool allowed;
  } cases[] = {
      // What the page itself sends.
      {"plugin:window|minimize", "main", true},
      {"plugin:window|close", "main", true},
      {"plugin:window|start_dragging", "main", true},
      {"plugin:window|internal_toggle_maximize", "main", true},
      {"plugin:dialog|open", "main", true},
      // Maximising and resizing are not the page's to do.
      {"plugin:window|maximize", "main", false},
      {"plugin:window|toggle_maximize", "main", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:window|set_position", "main", false},
      // Of the picker only "open"; of the opener only "open_url".
      {"plugin:dialog|save", "main", false},
      {"plugin:dialog|message", "main", false},
      {"plugin:opener|open_url", "main", true},
      {"plugin:opener|open_path", "main", false},
      {"plugin:opener|reveal_item_in_dir", "main", false},
      // The self-update facility is reached only through the launcher's commands.
      {"plugin:updater|check", "main", false},
      {"plugin:updater|download", "main", false},
      {"plugin:updater|install", "main", false},
      {"plugin:updater|download_and_install", "main", false},
      // Granted names only for the window "main", and only as written.
      {"plugin:window|minimize", "settings", false},
      {"plugin:window|minimize", "main2", false},
      {"plugin:window|minimize", "", false},
      {"plugin:Window|minimize", "main", false},
      {"plugin:window|minimize ", "main", false},
      {"plugin:window|", "main", false},
      {"plugin:", "main", false},
      {"", "main", false},
  };
  // A grant matches only the exact command text and the exact window label. Case differences, a
  // trailing space, an empty command name or another window are all refused.
  for (const Case& c : cases) {
    EXPECT_EQ(is_facility_call_allowed(c.command, c.window), c.allowed)
        << c.command << " from " << c.window;
  }
}

TEST(Grants, RefusalText) {
  EXPECT_EQ(acl_refusal_text("plugin:window|maximize"),
            "Command plugin:window|maximize not allowed by ACL");
}

TEST(Grants, WindowLabelPatterns) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "mai", false},
      {"main", "main2", false},
      {"main", "Main", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"ma*", "main", true},
      {"*n", "main", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcb", false},
      {"a*b*c", "abbbc", true},
      {"**", "x", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  // A pattern must match the whole label. * matches any run of characters, including none, and ?
  // matches exactly one. In the last case the label has no "b", so no placement of the stars can
  // match.
  for (const Case& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

}  // namespace
}  // namespace nimbra
