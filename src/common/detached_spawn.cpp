#include "common/detached_spawn.h"

#include <signal.h>
#include <unistd.h>

namespace nimbra {

DetachedSpawn::DetachedSpawn() {
  posix_spawnattr_init(&attr_);
  posix_spawn_file_actions_init(&actions_);
  // Its own session: the child outlives the launcher and gets none of its terminal's signals.
  // The toolkit ignores SIGPIPE in the launcher (GLib's sockets want EPIPE instead); that is the
  // launcher's business, not the child's, so it starts with SIGPIPE at its default and no
  // signal blocked.
  sigset_t no_signals, pipe_signal;
  sigemptyset(&no_signals);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  error_ = posix_spawnattr_setsigmask(&attr_, &no_signals);
  if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attr_, &pipe_signal);
  if (error_ == 0) {
    error_ = posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // Standard input, output and error only: the toolkit and the web view keep descriptors open
  // without close-on-exec (files under /proc and /sys, /dev/urandom), which the child would
  // otherwise hold for as long as it runs.
  if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
}

DetachedSpawn::~DetachedSpawn() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attr_);
}

int DetachedSpawn::change_directory(const char* dir) {
  return posix_spawn_file_actions_addchdir_np(&actions_, dir);
}

}  // namespace nimbra
