/*
 * Gathers the spawn attributes and file actions of one child start. The constructor fixes the
 * signal state and the session, each setter records only the first error the C library reports,
 * and start closes every descriptor above standard error before spawning. program_output uses this
 * to run a program, read both of its pipes until they reach end of file, and then reap it.
 */
#include "common/child_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Passed as envp, so the child gets this process's environment.
extern char** environ;

namespace nimbra {

ChildSpawn::ChildSpawn(Session session) {
  posix_spawnattr_init(&attr_);
  posix_spawn_file_actions_init(&actions_);
  sigset_t no_signals, pipe_signal;
  sigemptyset(&no_signals);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The empty mask leaves no signal blocked in the child, and only SIGPIPE is reset to its
  // default. Each later step runs only while error_ is still 0.
  error_ = posix_spawnattr_setsigmask(&attr_, &no_signals);
  if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attr_, &pipe_signal);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (session == Session::Own) flags |= POSIX_SPAWN_SETSID;
  if (error_ == 0) error_ = posix_spawnattr_setflags(&attr_, flags);
}

ChildSpawn::~ChildSpawn() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attr_);
}

void ChildSpawn::change_directory(const char* dir) {
  if (error_ == 0) error_ = posix_spawn_file_actions_addchdir_np(&actions_, dir);
}

void ChildSpawn::input_from_null() {
  if (error_ == 0) {
    error_ = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
}

// dup2 in the child clears close-on-exec on `stream`, so a pipe end opened with O_CLOEXEC still
// reaches the program.
void ChildSpawn::stream_to(int stream, int fd) {
  if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, fd, stream);
}

int ChildSpawn::start(pid_t& pid, const char* program, char* const argv[], char* const envp[],
                      Lookup lookup) {
  // The last action, after the redirections, whose sources it would otherwise close first.
  if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  // A recorded setting failure is answered here and nothing is spawned.
  if (error_ != 0) return error_;
  return lookup == Lookup::SearchPath ? posix_spawnp(&pid, program, &actions_, &attr_, argv, envp)
                                      : posix_spawn(&pid, program, &actions_, &attr_, argv, envp);
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> program_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  // Close-on-exec, so that a program started by another thread meanwhile does not inherit the
  // write ends and keep the pipes open after this one has ended.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return std::nullopt;
  }
  // Copied because the spawn calls take non-const char pointers; `args` stays alive until start
  // returns.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    ChildSpawn spawn(ChildSpawn::Session::Shared);
    spawn.input_from_null();
    spawn.stream_to(STDOUT_FILENO, out_pipe[1]);
    spawn.stream_to(STDERR_FILENO, err_pipe[1]);
    rc = spawn.start(pid, pointers[0], pointers.data(), environ, ChildSpawn::Lookup::SearchPath);
  }
  // The parent must drop its write ends, or read would never see end of file after the child ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  if (rc != 0) {
    close_fd(out_fd);
    close_fd(err_fd);
    return std::nullopt;
  }

  std::string output;
  char buf[4096];
  while (out_fd >= 0 || err_fd >= 0) {
    // A closed descriptor is stored as -1, which poll skips, so a finished stream leaves the set.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure stops reading, but the child is still waited for below.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      if (fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error closes that stream; data from standard error is read only to
      // keep its pipe from filling.
      if (n <= 0) {
        close_fd(fd);
      } else if (i == 0) {
        output.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Output is discarded unless the child exited normally with status 0; exit status 1 gives
  // nullopt even if it printed text.
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace nimbra
