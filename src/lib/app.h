// The seams between the launcher core and the platform. The core reaches the shell only through
// these small interfaces; src/shell implements them for the real window, tools/nimbra-cmd for a
// console, and tests with in-memory fakes. No GTK type crosses this line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// A command's progress channel, made by the shell from the page's `onProgress` argument.
// Thread-safe: send() may be called from any thread; the messages of one channel reach the page
// in the order of the send() calls.
class ProgressChannel {
 public:
  virtual ~ProgressChannel() = default;
  // Hands one JSON text to the page. Fails when the page side no longer takes messages.
  virtual Status send(std::string json_text) = 0;
};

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
