#include "lib/page_boundary.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(PageBoundary, OnlyTheOwnOriginCommands) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      // The launcher's own page, as the web view reports it.
      {"nimbra://app/index.html", true},
      {"nimbra://app/", true},
      {"nimbra://app", true},
      {"nimbra://app/assets/index-C140T-F5.js", true},
      {"nimbra://app/index.html?x=1", true},
      {"nimbra://app/index.html#top", true},
      {"nimbra://app?x", true},
      {"nimbra://app#x", true},
      {"nimbra://app/a/../../b", true},  // still the same origin, whatever the path
      // Other schemes with the same host, and other hosts.
      {"http://app/index.html", false},
      {"https://app/", false},
      {"nimbra-x://app/", false},
      {"nimbra:app/index.html", false},
      {"nimbra:/app/index.html", false},
      {"nimbra:///app/index.html", false},
      {"nimbra://ap/", false},
      {"nimbra://application/", false},
      {"nimbra://app.evil/", false},
      {"nimbra://app-evil/", false},
      {"nimbra://appx", false},
      // Ports, user information, case and a trailing dot make another origin.
      {"nimbra://app:80/", false},
      {"nimbra://app:/", false},
      {"nimbra://app@evil/", false},
      {"nimbra://user@app/", false},
      {"nimbra://app:pass@evil/", false},
      {"http://app@evil/", false},
      {"http://nimbra://app/", false},
      {"NIMBRA://APP/", false},
      {"Nimbra://app/", false},
      {"nimbra://App/", false},
      {"nimbra://app./", false},
      {"nimbra://app.", false},
      // Documents that are no page of the launcher at all.
      {"http://127.0.0.1:8080/", false},
      {"file:///home/player/x.html", false},
      {"data:text/html,<script>1</script>", false},
      {"blob:nimbra://app/5b1e1f2a-0000-4000-8000-000000000000", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"", false},
      {" nimbra://app/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
    EXPECT_EQ(page_access(c.uri), c.own ? PageAccess::Allow : PageAccess::Refuse) << c.uri;
  }
  // Inner bytes count: a NUL after the host is not a path.
  EXPECT_FALSE(is_own_origin(std::string_view("nimbra://app\0/", 14)));
  EXPECT_FALSE(is_own_origin(std::string_view("nimbra://app\0", 13)));
}

TEST(PageBoundary, RefusalNamesTheCommand) {
  EXPECT_EQ(page_refusal_text("set_game_folder"),
            "Command set_game_folder refused: only the launcher's own page may call it");
}

}  // namespace
}  // namespace nimbra
