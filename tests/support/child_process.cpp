/*
 * Forks a child to run test code apart from the test process, optionally as the unprivileged user
 * 65534, and returns the bytes the child writes into a pipe.
 */
#include "support/child_process.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbra::test {

namespace {

std::string run_forked(const std::function<bool()>& prepare,
                       const std::function<std::string()>& body) {
  // Forking while other threads run could leave their locks held in the child, so the run is
  // refused.
  if (size_t n = thread_count(); n != 1) {
    ADD_FAILURE() << "forking to run test code with " << n << " threads running";
    return {};
  }
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Statuses 3 and 4 mark a failed privilege drop and a failed write; the parent checks only for
    // 0.
    if (!prepare()) _exit(3);
    std::string out = body();
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

}  // namespace

size_t thread_count() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

std::string run_unprivileged(const Path& owned_dir, const std::function<std::string()>& body) {
  if (geteuid() == 0) {
    EXPECT_EQ(chown(owned_dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(chmod(owned_dir.c_str(), 0755), 0);
  }
  return run_forked(
      [] {
        return geteuid() != 0 ||
               (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                setresuid(65534, 65534, 65534) == 0);
      },
      body);
}

}  // namespace nimbra::test
