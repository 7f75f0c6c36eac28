// Starting other programs: the rules every child of the launcher gets, in one place, so that the
// game client, the desktop opener and the font lister cannot drift apart. A child starts with
// SIGPIPE at its default and no signal blocked, and with standard input, output and error as its
// only descriptors: the toolkit ignores SIGPIPE in the launcher (GLib's sockets want EPIPE
// instead), and the toolkit and the web view keep descriptors open without close-on-exec (files
// under /proc and /sys, /dev/urandom), none of which is the child's business.
//
// A program that outlives the launcher (the game client, the opener) also gets a session of its
// own, so that none of the launcher's terminal signals reach it; one the launcher waits for (the
// font lister) stays in the launcher's session.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbra {

// The attributes and file actions of one start. Not copyable. The settings return nothing: the
// first one the C library refuses is kept, and start() answers it without starting anything.
class ChildSpawn {
 public:
  // Own: a session of its own, for a program that outlives the launcher. Shared: the launcher's.
  enum class Session { Own, Shared };
  enum class Lookup { ExactPath, SearchPath };

  explicit ChildSpawn(Session session);
  ~ChildSpawn();
  ChildSpawn(const ChildSpawn&) = delete;
  ChildSpawn& operator=(const ChildSpawn&) = delete;

  // Changes into `dir` in the child before the program starts.
  void change_directory(const char* dir);
  // Standard input from the null device.
  void input_from_null();
  // Standard output or error (`stream`, 1 or 2) to the descriptor `fd` of this process.
  void stream_to(int stream, int fd);

  // Starts `program` with `argv` and `envp`: the path itself, or, with SearchPath, found through
  // PATH as the shell finds a command. Answers 0 and the child's process id, or an error number
  // (glibc reports a failed exec here). Call once.
  int start(pid_t& pid, const char* program, char* const argv[], char* const envp[], Lookup lookup);

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  int error_ = 0;
};

// Runs `argv` (argv[0] found through PATH) in the launcher's session with the environment of
// this process and standard input from the null device, and waits for it to end, without a
// time-out: the calling thread is held for as long as the program runs. Answers its standard
// output when it exits with status 0; nothing when it cannot be started, exits with another
// status or is ended by a signal. Standard error is read and dropped, so that a chatty program
// cannot fill its pipe and stall.
std::optional<std::string> program_output(const std::vector<std::string>& argv);

}  // namespace nimbra
