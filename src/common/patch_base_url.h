// The patch server's base URL (https, no trailing slash), shared by the patcher and the
// self-update endpoint. It is fixed when the program is built (NIMBRA_PATCH_BASE_URL); the
// launcher never changes it. The headless command runner and tests point their commands at a
// server on 127.0.0.1 through the settings their shell hands the dispatcher
// (lib/command_settings.h).
#pragma once

#include <string>

namespace nimbra {

// The built-in base URL.
std::string patch_base_url();

}  // namespace nimbra
