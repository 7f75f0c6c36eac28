#include "game/stale_processes.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "game/game_client.h"

namespace nimbra {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::optional<Path> canonical(const Path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  Path out{std::string(resolved)};
  ::free(resolved);
  return out;
}

bool is_alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// Whether the process `exe` (as its "exe" link reads, " (deleted)" removed) runs the target.
bool runs_target(const Path& exe, const Path& target) {
  // A deleted or replaced executable cannot be resolved; its link text is then compared as is.
  auto resolved = canonical(exe);
  return resolved ? *resolved == target : exe == target;
}

void end_process(Env& env, pid_t pid, const Path& target) {
  env.log("[launcher] ending " + std::string(kGameClientName) + " (pid " + std::to_string(pid) +
          ") that still runs from the game folder");
  ::kill(pid, SIGTERM);
  const auto deadline = env.now() + kGrace;
  while (is_alive(pid) && env.now() < deadline) env.sleep_for(kPollInterval);
  if (!is_alive(pid)) return;
  // The pid may have been freed during the wait and taken by another program, or the client
  // may have replaced itself by another program: SIGKILL only what still runs the client. A
  // process whose link can no longer be read (one that has exited but not been collected yet)
  // keeps the kill, which then has no effect.
  if (auto now = process_exe_path(std::to_string(pid)); now && !runs_target(now->second, target)) {
    return;
  }
  ::kill(pid, SIGKILL);
}

}  // namespace

std::optional<int32_t> parse_pid(std::string_view name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
    negative = name[0] == '-';
    i = 1;
  }
  if (i == name.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    value = value * 10 + (name[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<std::pair<pid_t, Path>> process_exe_path(std::string_view entry_name) {
  auto pid = parse_pid(entry_name);
  if (!pid) return std::nullopt;
  std::string link = "/proc/";
  link.append(entry_name);
  link.append("/exe");
  std::string target(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (target.size() >= kDeletedSuffix.size() &&
      std::string_view(target).substr(target.size() - kDeletedSuffix.size()) == kDeletedSuffix) {
    target.resize(target.size() - kDeletedSuffix.size());
  }
  return std::pair<pid_t, Path>(*pid, Path(std::move(target)));
}

void stop_game_processes(Env& env, const Path& dir) {
  auto target = canonical(dir.join(kGameClientName));
  if (!target) return;
  const pid_t self = ::getpid();

  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  // The list is taken once, before any signal: processes that start later are not seen.
  std::vector<std::pair<pid_t, Path>> processes;
  while (const dirent* entry = ::readdir(proc)) {
    if (auto found = process_exe_path(entry->d_name)) processes.push_back(std::move(*found));
  }
  ::closedir(proc);

  for (const auto& [pid, exe] : processes) {
    // kill() with a pid of 0 or below addresses process groups; never a single client.
    if (pid == self || pid <= 0) continue;
    if (!runs_target(exe, *target)) continue;
    end_process(env, pid, *target);
  }
}

}  // namespace nimbra
