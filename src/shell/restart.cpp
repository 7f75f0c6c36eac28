#include "shell/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/io_error.h"
#include "selfupdate/launcher_install.h"

namespace nimbra {

namespace {

// The program's own command line.
std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Marks every descriptor above standard error close-on-exec. The toolkit, WebKit and GLib leave
// descriptors without that flag (pipes, /proc readers); the new image would inherit them unknown
// and hold them, and a further handful with every restart.
void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag: set it one descriptor at a time.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

// The process's children whose name starts with "WebKit": the web view's helper processes
// (WebKitWebProcess, WebKitNetworkProcess). The name is the kernel's short one from
// /proc/PID/stat, the executable's file name cut to 15 bytes.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so it ends at the
    // last ')'.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    const char* rest = stat.c_str() + close + 1;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(rest, " %c %ld", &state, &ppid) != 2 || ppid != self) continue;
    if (name.starts_with("WebKit")) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

// Reaps those of `pids` that have ended, for up to `limit`; answers the ones still running. A
// child another waiter (GLib's child watch) has reaped is gone as well.
std::vector<pid_t> reap_until(Env& env, std::vector<pid_t> pids, std::chrono::milliseconds limit) {
  const auto deadline = env.now() + limit;
  for (;;) {
    std::vector<pid_t> running;
    for (pid_t pid : pids) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) running.push_back(pid);
    }
    pids = std::move(running);
    if (pids.empty() || env.now() >= deadline) return pids;
    env.sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends the web view's processes and reaps them. Once the image is replaced nothing waits for
// them any more: they would end as the old image's descriptors close and stay as zombies of the
// new image until it exits, two more with every restart. Bounded: a process that outlives
// SIGKILL's wait (stuck in the kernel) is left.
void end_web_processes(Env& env) {
  std::vector<pid_t> pids = web_processes();
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  pids = reap_until(env, std::move(pids), std::chrono::milliseconds(2000));
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  pids = reap_until(env, std::move(pids), std::chrono::milliseconds(1000));
  for (pid_t pid : pids) {
    env.log("[launcher] web process " + std::to_string(pid) + " did not end before the restart");
  }
}

}  // namespace

void restart_program(Env& env) {
  std::vector<std::string> args = own_command_line();
  if (args.empty()) args.push_back("nimbra-launcher");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  end_web_processes(env);
  std::fflush(nullptr);
  close_descriptors_on_exec();
  // Not /proc/self/exe: after a self-update that names the replaced, unlinked file.
  execv(launcher_restart_executable().c_str(), argv.data());
  fatal_stop(std::string("restarting the launcher failed: ") + IoError::from_errno(errno).text());
}

}  // namespace nimbra
