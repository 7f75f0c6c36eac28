/*
 * Starts programs with posix_spawn, optionally sending standard output and standard error to
 * files, and reaps them with waitpid. It also writes file lists in the transfer program's line
 * format. Each failure adds a test failure rather than throwing.
 */
#include "support/spawned_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace nimbra::test {

pid_t spawn_program(const std::vector<std::string>& argv, const Path& out, const Path& err) {
  // posix_spawn takes non-const char pointers, so they point into this copy, which lives until the
  // call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  // An empty path leaves that stream inherited from the test; otherwise the child opens it,
  // created or truncated, with mode 0644.
  if (!out.bytes().empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), flags, 0644);
  if (!err.bytes().empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), flags, 0644);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be the program's path.
  int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv[0] << ": " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    // Retried while a signal interrupts the wait.
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  EXPECT_EQ(r, pid) << std::strerror(errno);
  return status;
}

void write_transfer_list(const Path& file, const std::vector<FileEntry>& list) {
  std::ofstream stream(file.c_str());
  for (const FileEntry& e : list) stream << e.sha256 << ' ' << e.size << ' ' << e.path << '\n';
  EXPECT_TRUE(stream.good()) << file.bytes();
}

}  // namespace nimbra::test
