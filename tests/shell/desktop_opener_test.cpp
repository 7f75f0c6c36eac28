// The desktop opener starts the desktop's opener program detached, in a session of its own.
#include "shell/desktop_opener.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/launcher_signals.h"
#include "support/temp_dir.h"

namespace nimbra::test {
namespace {

// A descriptor number that the test process holds open without close-on-exec.
constexpr int kLeakedFd = 77;

// Holds kLeakedFd open without close-on-exec while it lives, as the toolkit does with some of its
// descriptors.
class LeakedFd {
 public:
  LeakedFd() {
    int fd = open("/dev/null", O_RDONLY);
    EXPECT_EQ(dup2(fd, kLeakedFd), kLeakedFd);
    close(fd);
  }
  ~LeakedFd() { close(kLeakedFd); }
};

// Writes an executable script `name` into `dir` that records its arguments, which of the
// descriptors 0, 1, 2 and kLeakedFd it holds, its ignored and blocked signals, its own process id
// and its session id into `dir`/`name`.out.
//
// The signal lines are read first, by the shell itself (builtins only, no child): the shell
// blocks every signal in itself around each fork, so a child such as grep reading
// /proc/<shell>/status can catch that passing mask instead of the one the opener was started
// with.
void write_recording_opener(const Path& dir, const std::string& name) {
  Path script = dir.join(name);
  write_file(script,
             "#!/bin/sh\n"
             "signals=; while IFS= read -r line; do\n"
             "  case $line in SigIgn:*|SigBlk:*) signals=\"$signals$line\n\";; esac\n"
             "done < /proc/$$/status\n"
             "PATH=/usr/bin:/bin\n"
             "out=\"$(dirname \"$0\")/" +
                 name +
                 ".out\"\n"
                 "fds=; for n in 0 1 2 " +
                 std::to_string(kLeakedFd) +
                 "; do [ -e /proc/$$/fd/$n ] && fds=\"$fds $n\"; done\n"
                 "printf '%s\\n' \"$@\" > \"$out.tmp\"\n"
                 "echo \"fds$fds\" >> \"$out.tmp\"\n"
                 "printf '%s' \"$signals\" >> \"$out.tmp\"\n"
                 "echo \"pid $$ sid $(ps -o sid= -p $$ | tr -d ' ')\" >> \"$out.tmp\"\n"
                 "mv \"$out.tmp\" \"$out\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
}

std::optional<std::string> wait_for_file(const Path& path, int tries = 100) {
  for (int i = 0; i < tries; ++i) {
    if (auto content = read_file(path)) return content;
    // The opener's exit is reaped by a main-loop watch.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(DesktopOpener, StartsXdgOpenInASessionOfItsOwn) {
  TempDir bin;
  write_recording_opener(bin.path(), "xdg-open");
  ScopedEnv path("PATH", bin.path().bytes() + ":/usr/bin:/bin");
  LeakedFd leaked;
  // As in the launcher, where the web view ignores SIGPIPE; a blocked SIGTERM on the calling
  // thread must not reach the opener either.
  test::LauncherSignals launcher_signals;
  Status started = open_with_desktop_opener("/games/Quorin Online");
  launcher_signals.restore();
  ASSERT_TRUE(started.ok()) << started.error();

  auto out = wait_for_file(bin / "xdg-open.out");
  ASSERT_TRUE(out.has_value()) << "the opener did not run";
  // One argument, spaces kept; its session is its own (session id = its process id).
  std::string first_line = out->substr(0, out->find('\n'));
  EXPECT_EQ(first_line, "/games/Quorin Online");
  // The standard descriptors only; nothing else of the launcher's.
  EXPECT_NE(out->find("\nfds 0 1 2\n"), std::string::npos) << *out;
  // SIGPIPE at its default and nothing blocked.
  test::expect_no_launcher_signals(*out);
  auto pid_at = out->find("pid ");
  ASSERT_NE(pid_at, std::string::npos);
  std::string pid = out->substr(pid_at + 4, out->find(' ', pid_at + 4) - (pid_at + 4));
  EXPECT_NE(out->find("sid " + pid + "\n"), std::string::npos) << *out;
  EXPECT_NE(pid, std::to_string(getsid(0)));
}

TEST(DesktopOpener, FallsBackToGioAndReportsTheSystemErrorWhenNothingStarts) {
  TempDir bin;
  write_recording_opener(bin.path(), "gio");
  {
    ScopedEnv path("PATH", bin.path().bytes());
    Status started = open_with_desktop_opener("/x");
    ASSERT_TRUE(started.ok()) << started.error();
    auto out = wait_for_file(bin / "gio.out");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->substr(0, out->find("fds")), "open\n/x\n");
  }
  TempDir empty;
  ScopedEnv path("PATH", empty.path().bytes());
  Status missing = open_with_desktop_opener("/x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(DesktopOpener, ATargetWithANulByteIsRefusedWithoutStartingAnything) {
  TempDir bin;
  write_recording_opener(bin.path(), "xdg-open");
  write_recording_opener(bin.path(), "gio");
  ScopedEnv path("PATH", bin.path().bytes() + ":/usr/bin:/bin");
  // Cut at the NUL, this would open /tmp instead.
  Status refused = open_with_desktop_opener(std::string("/tmp\0/games", 11));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(wait_for_file(bin / "xdg-open.out", 5).has_value());
  EXPECT_FALSE(read_file(bin / "gio.out").has_value());
}

TEST(DesktopOpener, TheErrorIsTheLastProgramTried) {
  // No xdg-open, and a "gio" that cannot be run: the player hears why gio failed.
  TempDir bin;
  write_file(bin / "gio", "#!/bin/sh\n");
  ASSERT_EQ(chmod((bin / "gio").c_str(), 0644), 0);
  ScopedEnv path("PATH", bin.path().bytes());
  Status failed = open_with_desktop_opener("/x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace nimbra::test
