#include "shell/desktop_opener.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/child_spawn.h"
#include "common/io_error.h"

extern char** environ;

namespace nimbra {

namespace {

// Returns 0 or the error number of a start that failed (glibc reports a failed exec here).
int spawn_detached(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  ChildSpawn spawn(ChildSpawn::Session::Own);
  pid_t pid = 0;
  int rc = spawn.start(pid, argv[0], const_cast<char* const*>(argv.data()), environ,
                       ChildSpawn::Lookup::SearchPath);
  if (rc != 0) return rc;
  // The watch reaps the child when it ends; nothing waits for it.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return 0;
}

}  // namespace

Status open_with_desktop_opener(const std::string& target) {
  // No program can be given a NUL inside an argument: cut there, the target would name another
  // folder, which must not be opened in its place.
  if (target.find('\0') != std::string::npos) return err_text(IoError::from_errno(EINVAL).text());
  int rc = spawn_detached({"xdg-open", target.c_str()});
  // The error that reaches the player is the one of the last program tried.
  if (rc != 0) rc = spawn_detached({"gio", "open", target.c_str()});
  if (rc != 0) return err_text(IoError::from_errno(rc).text());
  return {};
}

}  // namespace nimbra
