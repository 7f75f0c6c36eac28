// The page's permission check for calls of the shell's own facilities ("plugin:<module>|<cmd>").
// Pure: the grant list is constant data (config/grants.h).
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// True when `command` is a facility call that the grant list allows for the window `label`
// (calls from the application's own page). Names without the "plugin:" prefix are the
// launcher's own commands and are never checked here.
bool is_facility_call_allowed(std::string_view command, std::string_view window_label);

// "Command {} not allowed by ACL"
std::string acl_refusal_text(std::string_view command);

}  // namespace nimbra
