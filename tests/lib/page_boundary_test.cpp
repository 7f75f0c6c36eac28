#include "lib/page_boundary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Load events of the main frame, as the view reports them: "start", "commit <address>",
// "finish". Every load ends with "finish", also one that failed (before or after its commit).
MainFrameRecord record_after(const std::vector<std::string>& events) {
  MainFrameRecord record;
  for (const std::string& event : events) {
    if (event == "start") record.load_started();
    if (event.starts_with("commit ")) record.load_committed(event.substr(7));
    if (event == "finish") record.load_finished();
  }
  return record;
}

TEST(PageBoundary, TheCallingDocumentIsTheOneStillShowing) {
  const std::string own = "nimbra://app/index.html";
  const std::string foreign = "http://127.0.0.1:8080/x.html";
  struct Case {
    const char* what;
    std::vector<std::string> events;
    const char* calling;  // nullptr: no document counts
  };
  const Case cases[] = {
      {"before any load", {}, nullptr},
      {"the first load under way", {"start"}, nullptr},
      {"the first load failed", {"start", "finish"}, nullptr},
      {"the page committed", {"start", "commit " + own}, own.c_str()},
      {"the page loaded", {"start", "commit " + own, "finish"}, own.c_str()},
      {"a later load under way", {"start", "commit " + own, "finish", "start"}, nullptr},
      // A load that ends without a commit replaced nothing: the page still showing counts
      // again, whatever address the load went for.
      {"a load that did not commit",
       {"start", "commit " + own, "finish", "start", "finish"},
       own.c_str()},
      {"two loads that did not commit",
       {"start", "commit " + own, "finish", "start", "finish", "start", "finish"},
       own.c_str()},
      // A document that committed elsewhere is the one showing, also when its load failed after
      // the commit: it never inherits the page before it.
      {"a foreign document committed",
       {"start", "commit " + own, "finish", "start", "commit " + foreign, "finish"},
       foreign.c_str()},
      {"a foreign document committed (its load may fail after that); a later load did not commit",
       {"start", "commit " + own, "finish", "start", "commit " + foreign, "finish", "start",
        "finish"},
       foreign.c_str()},
      // The stock error page of a failed load commits under the address that failed.
      {"a failed load and its error page",
       {"start", "commit " + own, "finish", "start", "finish", "start", "commit " + foreign},
       foreign.c_str()},
      {"back on the own page",
       {"start", "commit " + foreign, "finish", "start", "commit " + own, "finish"},
       own.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainFrameRecord record = record_after(c.events);
    const std::string* calling = record.calling_document();
    if (c.calling == nullptr) {
      EXPECT_EQ(calling, nullptr) << *calling;
    } else {
      ASSERT_NE(calling, nullptr);
      EXPECT_EQ(*calling, c.calling);
    }
  }
}

TEST(PageBoundary, RefusalNamesTheCommand) {
  EXPECT_EQ(page_refusal_text("set_game_folder"),
            "Command set_game_folder refused: only the launcher's own page may call it");
}

}  // namespace
}  // namespace nimbra
