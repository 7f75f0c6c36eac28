// The patch server's base URL (https, no trailing slash), shared by the patcher and the
// self-update endpoint. It is fixed when the program is built (NIMBRA_PATCH_BASE_URL); the
// launcher never changes it. The headless command runner and tests may replace it for the whole
// process, before any command runs, to point at a server on 127.0.0.1.
#pragma once

#include <string>

namespace nimbra {

// The built-in base URL, or the replacement when one was set. Thread-safe.
std::string patch_base_url();

// Test and command-runner hook: every later patch_base_url() answers `url`.
void override_patch_base_url_for_testing(std::string url);

}  // namespace nimbra
