// One download and install of a list into a game folder, as its own program: tests that kill a
// run, or run it as another user, start this with posix_spawn, because a forked copy of the test
// process (which runs the test server's threads) may only make async-signal-safe calls before
// it execs.
//
//   transfer_run [options] <base-url> <game-folder> <list-file> [<install-message>]
//
// The list file holds one entry a line: "<sha256> <size> <path>" (the path runs to the line's
// end). The objects are staged in <game-folder>/.patch-tmp. Exits 0 when both phases succeed,
// 2 when the download fails, 1 when the install fails. Standard output gets one line, the
// error's text ("ok" on success); standard error gets the updater's log lines.
//
// With <install-message>, the install's clock moves 200 ms at each reading, so every entry
// sends a message, and the process kills itself with SIGKILL at the n-th message of the install
// (1 is the first, before any entry).
//
// Options, applied first, in this order:
//   --unprivileged         when run as root, give up root for user and group 65534
//   --file-size-limit N    no file may grow past N bytes (SIGXFSZ ignored: writes fail EFBIG)
//   --download-only        stop after the download phase
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "support/entry_refs.h"
#include "updater/download.h"
#include "updater/game_install.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

class QuietChannel : public ProgressChannel {
 public:
  Status send(std::string) override { return {}; }
};

class KillingChannel : public ProgressChannel {
 public:
  explicit KillingChannel(long kill_at) : kill_at_(kill_at) {}
  Status send(std::string) override {
    if (++sent_ == kill_at_) raise(SIGKILL);
    return {};
  }

 private:
  long kill_at_;
  long sent_ = 0;
};

// The system's environment, except that its clock moves 200 ms at each reading.
class SteppingEnv : public Env {
 public:
  TimePoint now() override { return t_ += std::chrono::milliseconds(200); }
  void sleep_for(Duration d) override { Env::system().sleep_for(d); }
  bool sleep_for(Duration d, Wake& wake) override { return Env::system().sleep_for(d, wake); }
  void log(std::string_view line) override { log_line(line); }

 private:
  TimePoint t_{};  // read by the install's thread alone
};

bool read_list(const char* file, std::vector<FileEntry>& list) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FileEntry e;
    if (!(fields >> e.sha256 >> e.size) || fields.get() != ' ') return false;
    std::getline(fields, e.path);
    if (e.path.empty()) return false;
    list.push_back(std::move(e));
  }
  return in.eof();
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--unprivileged] [--file-size-limit N] [--download-only] <base-url> "
               "<game-folder> <list-file> [<install-message>]\n",
               self);
  return 64;
}

int run(int argc, char** argv) {
  const char* self = argv[0];
  bool download_only = false;
  int at = 1;
  for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
    std::string_view option = argv[at];
    if (option == "--unprivileged") {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                             setresuid(65534, 65534, 65534) != 0)) {
        std::perror("giving up root");
        return 65;
      }
    } else if (option == "--file-size-limit" && at + 1 < argc) {
      rlim_t bytes = std::strtoull(argv[++at], nullptr, 10);
      struct rlimit limit = {bytes, bytes};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::perror("setrlimit");
        return 65;
      }
    } else if (option == "--download-only") {
      download_only = true;
    } else {
      return usage(self);
    }
  }
  argc -= at - 1;
  argv += at - 1;
  if (argc != 4 && argc != 5) return usage(self);
  std::vector<FileEntry> list;
  if (!read_list(argv[3], list)) {
    std::fprintf(stderr, "cannot read the list %s\n", argv[3]);
    return 64;
  }
  const long kill_at = argc == 5 ? std::atol(argv[4]) : 0;
  const Path game(argv[2]);
  const Path staging = game.join(kStagingDirName);

  Env& env = Env::system();
  Agent agent = make_agent(env);
  std::atomic<bool> cancel{false};
  QuietChannel quiet;
  StagedObjects staged;
  if (UpdateResult d = download_phase(env, argv[1], test::entry_refs(list), staging, agent, 32,
                                      cancel, quiet, DownloadHooks::real(), &staged);
      !d.ok()) {
    std::printf("%s\n", d.error().text().c_str());
    return 2;
  }
  if (download_only) {
    std::printf("ok\n");
    return 0;
  }
  HashCache cache;
  UpdateResult installed = [&] {
    const EntryRefs refs = test::entry_refs(list);
    if (kill_at == 0) return install_phase(env, refs, list, game, staging, cache, quiet, &staged);
    KillingChannel killer(kill_at);
    SteppingEnv stepping;
    return install_phase(stepping, refs, list, game, staging, cache, killer, &staged);
  }();
  if (!installed.ok()) {
    std::printf("%s\n", installed.error().text().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  return nimbra::run(argc, argv);
}
