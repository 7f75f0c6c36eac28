// The desktop opener: hands a folder or address to the desktop's opener program.
#pragma once

#include <string>

#include "common/result.h"

namespace nimbra {

// Starts "xdg-open TARGET" (or, where that program cannot be started, "gio open TARGET") detached
// in a session of its own and does not wait for it; the child is reaped by the main loop. The
// error is the system's text for why the last program tried could not be started. Thread-safe.
Status open_with_desktop_opener(const std::string& target);

}  // namespace nimbra
