// The one runner whose output the launcher reads (the font lister's): the exit rule, the drained
// standard error, and the rules every child gets. The detached starts of the same rules are
// tested where they are used (the game's launch, the desktop opener).
#include "common/child_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "support/launcher_signals.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

std::optional<std::string> shell_output(const std::string& script) {
  return program_output({"/bin/sh", "-c", script});
}

TEST(ProgramOutput, StandardOutputOnlyWhenTheProgramExitsWithZero) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"output kept, standard error dropped", "printf 'out\\n'; printf 'err' >&2; printf more",
       "out\nmore"},
      {"nothing printed", "exit 0", ""},
      {"a status other than zero", "printf out; exit 1", std::nullopt},
      {"ended by a signal", "printf out; kill -TERM $$", std::nullopt},
      {"standard input is the null device", "cat; readlink /proc/self/fd/0", "/dev/null\n"},
      // Far more than a pipe holds on either stream: neither stalls the program.
      {"a chatty program", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero | tr '\\0' x",
       std::string(3'000'000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = shell_output(c.script);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << got.value_or("<nothing>");
    if (got) {
      EXPECT_TRUE(*got == *c.want) << got->substr(0, 200);
    }
  }
}

TEST(ProgramOutput, AProgramThatCannotStartAnswersNothing) {
  test::TempDir bin;
  test::ScopedEnv path("PATH", bin.path().bytes());
  EXPECT_FALSE(program_output({"fc-list", ":lang=ko", "file"}));  // not on PATH
  test::write_file(bin / "not-executable", "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(program_output({"not-executable"}));
  EXPECT_FALSE(program_output({"/nonexistent/program"}));
  EXPECT_FALSE(program_output({}));
}

TEST(ProgramOutput, FoundThroughPathWithItsArguments) {
  test::TempDir bin;
  test::write_file(bin / "lister", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
  ASSERT_EQ(chmod((bin / "lister").c_str(), 0755), 0);
  test::ScopedEnv path("PATH", bin.path().bytes() + ":/usr/bin:/bin");
  EXPECT_EQ(program_output({"lister", ":lang=ko", "file", "a b"}), "[:lang=ko]\n[file]\n[a b]\n");
}

// The launcher ignores SIGPIPE, may block signals on the calling thread and holds descriptors
// without close-on-exec; the child gets none of it, and stays in the launcher's session.
TEST(ProgramOutput, TheChildGetsNoneOfTheLaunchersSignalsOrDescriptors) {
  constexpr int kLeaked = 77;
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(fd, kLeaked), kLeaked);
  close(fd);
  test::LauncherSignals launcher_signals;

  // Builtins only: the shell blocks signals in itself around each fork, so the lines are read
  // before any child runs.
  auto out = shell_output(
      "while IFS= read -r line; do case $line in SigIgn:*|SigBlk:*) echo \"$line\";; esac; "
      "done < /proc/$$/status; [ -e /proc/$$/fd/77 ] && echo leaked; "
      "read -r stat < /proc/$$/stat; echo \"stat $stat\"");
  launcher_signals.restore();
  close(kLeaked);
  ASSERT_TRUE(out) << "the shell did not run";

  test::expect_no_launcher_signals(*out);
  EXPECT_EQ(out->find("leaked"), std::string::npos) << *out;
  // /proc/<pid>/stat: "pid (comm) state ppid pgrp session ...".
  auto stat_at = out->find("stat ");
  ASSERT_NE(stat_at, std::string::npos) << *out;
  std::string after_comm = out->substr(out->rfind(')') + 2);
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0;
  ASSERT_EQ(sscanf(after_comm.c_str(), "%c %ld %ld %ld", &state, &ppid, &pgrp, &session), 4);
  EXPECT_EQ(session, static_cast<long>(getsid(0)));
}

}  // namespace
}  // namespace nimbra
