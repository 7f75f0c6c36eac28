// The page boundary: the web view shows only the launcher's own page, and only that page, in the
// main frame, commands the launcher. Pure: the shell asks these questions of every navigation and
// of every call before anything else runs.
#pragma once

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

// The answer of a call that the boundary refuses; nothing of the command has run.
std::string page_refusal_text(std::string_view command);

}  // namespace nimbra
