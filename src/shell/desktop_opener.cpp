#include "shell/desktop_opener.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/io_error.h"

extern char** environ;

namespace nimbra {

namespace {

// Returns 0 or the error number of a start that failed (glibc reports a failed exec here).
int spawn_detached(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the opener and what it starts outlive the launcher and never get the
  // launcher's terminal signals. The web view ignores SIGPIPE in the launcher; the opener's
  // pipelines and the file manager it starts get the default back, and no signal blocked.
  sigset_t no_signals, pipe_signal;
  sigemptyset(&no_signals);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &pipe_signal);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Standard input, output and error only: the toolkit and the web view keep descriptors open
  // without close-on-exec, which the opener and the file manager it starts would otherwise hold.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  if (rc == 0) {
    rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv.data()),
                      environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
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
