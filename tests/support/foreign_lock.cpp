#include "support/foreign_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/spawned_program.h"

namespace nimbra::test {

ForeignLock::ForeignLock(const Path& path) {
  // The holder says "held" on a pipe once the lock is taken; the test reads that line.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  const std::string script =
      "import fcntl, os, sys, time\n"
      "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
      "fcntl.flock(fd, fcntl.LOCK_EX)\n"
      "os.write(int(sys.argv[2]), b'held\\n')\n"
      "time.sleep(600)\n";
  // The write end is passed by number: posix_spawn keeps it open once its close-on-exec is gone.
  ::fcntl(pipe_fds[1], F_SETFD, 0);
  pid_ =
      spawn_program({"/usr/bin/python3", "-c", script, path.bytes(), std::to_string(pipe_fds[1])});
  ::close(pipe_fds[1]);
  char line[8] = {};
  const ssize_t n = ::read(pipe_fds[0], line, sizeof line - 1);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(line, n > 0 ? static_cast<size_t>(n) : 0), "held\n")
      << "the other process never held the lock of " << path.bytes();
}

ForeignLock::~ForeignLock() {
  kill();
}

void ForeignLock::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_for(pid_);
  pid_ = -1;
}

bool another_process_can_lock(const Path& path) {
  const pid_t pid = spawn_program(
      {"/usr/bin/flock", "--nonblock", "--conflict-exit-code", "7", path.bytes(), "/bin/true"});
  const int status = wait_for(pid);
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 7))
      << "flock ended with status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace nimbra::test
