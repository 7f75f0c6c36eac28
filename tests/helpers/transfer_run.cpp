// One download and install of a list into a game folder, as its own program: the kill tests
// start it with posix_spawn and kill it, because a forked copy of the test process (which runs
// the test server's threads) may only make async-signal-safe calls before it execs.
//
//   transfer_run <base-url> <game-folder> <list-file> [<install-message>]
//
// The list file holds one entry a line: "<sha256> <size> <path>" (the path runs to the line's
// end). The objects are staged in <game-folder>/.patch-tmp. Exits 0 when both phases succeed,
// 2 when the download fails, 1 when the install fails (the error's text on standard error).
//
// With <install-message>, the install's clock moves 200 ms at each reading, so every entry
// sends a message, and the process kills itself with SIGKILL at the n-th message of the install
// (1 is the first, before any entry).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "updater/download.h"
#include "updater/install.h"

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

int run(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <base-url> <game-folder> <list-file> [<install-message>]\n",
                 argv[0]);
    return 64;
  }
  std::vector<FileEntry> list;
  if (!read_list(argv[3], list)) {
    std::fprintf(stderr, "cannot read the list %s\n", argv[3]);
    return 64;
  }
  const long kill_at = argc == 5 ? std::atol(argv[4]) : 0;
  const Path game(argv[2]);
  const Path staging = game.join(".patch-tmp");

  Agent agent = make_agent();
  std::atomic<bool> cancel{false};
  QuietChannel quiet;
  if (UpdateResult d = download_phase(argv[1], list, staging, agent, 32, cancel, quiet); !d.ok()) {
    std::fprintf(stderr, "download: %s\n", d.error().text().c_str());
    return 2;
  }
  HashCache cache;
  UpdateResult installed = [&] {
    if (kill_at == 0) return install_phase(list, game, staging, cache, quiet);
    KillingChannel killer(kill_at);
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    auto clock = [t] { return *t += std::chrono::milliseconds(200); };
    return install_phase(list, game, staging, cache, killer, clock);
  }();
  if (!installed.ok()) {
    std::fprintf(stderr, "install: %s\n", installed.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  return nimbra::run(argc, argv);
}
