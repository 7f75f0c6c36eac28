// The seams between the launcher core and the platform. The core reaches the shell only through
// these small interfaces; src/shell implements them for the real window, tools/nimbra-cmd for a
// console, and tests with in-memory fakes. No GTK type crosses this line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/path.h"
#include "common/result.h"
#include "updater/progress.h"

namespace nimbra {

// What the core needs of the running application. Thread-safe unless noted.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The application's per-user local data folder (XDG data home joined with the application
  // identifier), or nothing when no home folder can be found.
  virtual std::optional<Path> local_data_dir() const = 0;
  // Asks the shell to end the program with `status`. Returns at once; the program ends soon.
  virtual void request_exit(int status) = 0;
  // Asks the shell to end the program and start its executable again.
  virtual void request_restart() = 0;
  // The desktop opener: starts the desktop's opener program for `target` detached, in a session
  // of its own, without waiting for it. The error is the system's text for the failure.
  virtual Status open_with_desktop(const std::string& target) = 0;
};

}  // namespace nimbra
