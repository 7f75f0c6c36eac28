// Starting a program that outlives the launcher (the game client, the desktop opener): in a
// session of its own, with the default disposition of SIGPIPE, no signal blocked and only the
// standard descriptors. One place for the rules, so the two callers cannot drift apart.
#pragma once

#include <spawn.h>

namespace nimbra {

// Owns the spawn attributes and file actions for one detached start. Not copyable.
class DetachedSpawn {
 public:
  // `error` is 0 or the error number of a setting the C library refused.
  DetachedSpawn();
  ~DetachedSpawn();
  DetachedSpawn(const DetachedSpawn&) = delete;
  DetachedSpawn& operator=(const DetachedSpawn&) = delete;

  // Changes into `dir` in the child before the program starts. Returns 0 or an error number.
  int change_directory(const char* dir);

  int error() const { return error_; }
  const posix_spawnattr_t* attributes() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  int error_ = 0;
};

}  // namespace nimbra
