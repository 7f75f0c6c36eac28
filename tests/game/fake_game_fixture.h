// Test game folders holding a compiled stand-in client ("QuorinMain"), and running copies of it
// as real child processes. Every child still running at the end of a test is killed and reaped.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/path.h"

namespace nimbra {

class FakeGameFixture : public testing::Test {
 public:
  // A child process. Its exit status is collected by a reaper thread at once, so an ended child
  // does not linger as a zombie that still answers kill(pid, 0).
  struct Child {
    pid_t pid = -1;
    std::shared_future<int> status;
    // The read end of the child's standard output, past "ready"; the fixture closes it.
    int output = -1;
    int wait_exit() { return status.get(); }
    bool running() const {
      return status.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    // Waits until every copy of the child's standard output is closed (for exec-on-term, by the
    // exec that replaced it); false when that took over 30 s.
    bool wait_output_end() const {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{output, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char buf[64];
        // Readable: this read does not block. Whatever the child still writes is dropped.
        const ssize_t n = ::read(output, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return false;
      }
    }
  };

 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nimbra-game-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = Path(tmpl);
  }
  void TearDown() override {
    for (auto& c : children_) {
      if (c.running()) ::kill(c.pid, SIGKILL);
      c.wait_exit();
      ::close(c.output);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_.bytes(), ec);
  }

  const Path& root() const { return root_; }

  // root/name holding a copy of the stand-in client as "QuorinMain" (mode 0755).
  Path make_game_folder(const std::string& name) {
    Path dir = root_.join(name);
    std::filesystem::create_directories(dir.bytes());
    std::filesystem::copy_file(NIMBRA_FAKE_GAME, dir.join("QuorinMain").bytes());
    std::filesystem::permissions(dir.join("QuorinMain").bytes(), std::filesystem::perms(0755));
    return dir;
  }

  // Starts `exe` with `mode` and returns once it has written "ready" (its signal set-up done).
  Child start_client(const Path& exe, const std::string& mode) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string arg0 = exe.bytes();
    char* argv[] = {arg0.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    EXPECT_EQ(rc, 0);
    char buf[6] = {};
    size_t got = 0;
    while (rc == 0 && got < sizeof buf) {
      ssize_t n = ::read(fds[0], buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(buf, got), "ready\n");
    Child child;
    child.pid = pid;
    child.output = fds[0];
    child.status = std::async(std::launch::async, [pid] {
                     int status = 0;
                     while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                     }
                     return status;
                   }).share();
    children_.push_back(child);
    return child;
  }

 private:
  Path root_;
  std::vector<Child> children_;
};

}  // namespace nimbra
