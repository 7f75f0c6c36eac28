// The page boundary: the web view shows only the launcher's own page, and only that page, in the
// main frame, commands the launcher. Pure: the shell asks these questions of every navigation and
// of every call before anything else runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra {

// The origin of the embedded page, served by the shell's app scheme.
inline constexpr std::string_view kAppScheme = "nimbra";
inline constexpr std::string_view kAppOrigin = "nimbra://app";

// True when `uri` is an address of the launcher's own origin: exactly the scheme and host of
// kAppOrigin, byte for byte, followed by nothing or by a path, a query or a fragment. User
// information, a port, another letter case or a trailing dot make another origin.
bool is_own_origin(std::string_view uri);

enum class PageAccess { Allow, Refuse };

// Whether the document at `uri` may command the launcher (its own commands and the shell's
// facilities): only when it is of the launcher's own origin. The shell asks this of the main
// frame's committed document; the navigation policy keeps frames of other origins from loading.
PageAccess page_access(std::string_view uri);

// The shell's record of the main frame's document, kept from the view's load events, naming the
// document whose calls page_access judges. A document counts from its load's commit on. While a
// load is under way none counts: the old document still runs and can call, and the view's active
// address is documented to change during loads. A load that ends without a commit (it failed or
// was stopped, or its answer was refused, not displayable or turned into a download) replaced
// nothing: the document still showing counts again, which is the one whose commit came last,
// never the address that did not load. A load that commits and fails afterwards has replaced
// the document all the same, so the new one stays.
class MainFrameRecord {
 public:
  void load_started();
  void load_committed(std::string uri);
  // Every load ends here, with or without an error, committed or not.
  void load_finished();

  // The address of the document whose calls are judged now; nothing while a load is under way or
  // before the first document committed. Messages to the page wait while this is nothing.
  const std::string* calling_document() const;

 private:
  std::optional<std::string> shown_;  // the last document that committed
  bool loading_ = false;
};

// The answer of a call that the boundary refuses; nothing of the command has run.
std::string page_refusal_text(std::string_view command);

}  // namespace nimbra
