// A stand-in for the game client, copied into test game folders as "QuorinMain". It must be a
// compiled binary: the tests identify it by /proc/PID/exe, which for a script is the interpreter.
//
//   fake_game sleep        waits for signals with default handling
//   fake_game ignore-term  ignores SIGTERM, then waits
//   fake_game exec-on-term replaces itself by "sleep 30" on SIGTERM; its standard output is
//                          closed by that exec, so the end of its output tells the exec is done
//   fake_game stop-own-folder
//                          writes "ready\n", ends stale clients of its own folder (which must
//                          spare itself) and exits 0
//   fake_game <other>      writes argv, the working folder and the environment to
//                          ./launch-record (one item a line, sections headed "argv", "cwd",
//                          "session-leader", "sigpipe", "sigterm-blocked", "env"),
//                          then exits 0
//
// The waiting modes write "ready\n" to standard output once their signal set-up is done.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "game/stale_processes.h"

extern char** environ;

namespace {

// Replaces the process by another program that runs on for a while (execv is safe here).
void become_another_program(int) {
  char sleep_name[] = "sleep";
  char seconds[] = "30";
  char* args[] = {sleep_name, seconds, nullptr};
  execv("/bin/sleep", args);
  _exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep" || mode == "ignore-term" || mode == "exec-on-term") {
    if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
    if (mode == "exec-on-term") {
      signal(SIGTERM, become_another_program);
      fcntl(STDOUT_FILENO, F_SETFD, FD_CLOEXEC);
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "stop-own-folder") {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0) return 2;
    self.resize(static_cast<size_t>(self.rfind('/', static_cast<size_t>(n))));
    nimbra::stop_game_processes(nimbra::Env::system(), nimbra::Path(self));
    return 0;
  }
  std::string record;
  record += "argv";
  for (int i = 0; i < argc; ++i) record += std::string("\n") + argv[i];
  char cwd[4096];
  record += std::string("\ncwd\n") + (getcwd(cwd, sizeof cwd) ? cwd : "?");
  record += std::string("\nsession-leader\n") + (getsid(0) == getpid() ? "yes" : "no");
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  record +=
      std::string("\nsigpipe\n") + (pipe_action.sa_handler == SIG_IGN ? "ignored" : "default");
  record += std::string("\nsigterm-blocked\n") + (sigismember(&blocked, SIGTERM) ? "yes" : "no");
  record += "\nenv";
  for (char** e = environ; *e; ++e) record += std::string("\n") + *e;
  record += "\n";
  std::FILE* f = std::fopen("launch-record.tmp", "w");
  if (!f) return 2;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  // Appears whole: the test waits for the final name.
  return std::rename("launch-record.tmp", "launch-record") == 0 ? 0 : 3;
}
