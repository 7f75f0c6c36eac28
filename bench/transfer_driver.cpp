// Benchmark driver for the transfer engine: runs the download, install and hashing phases
// directly on a list of files, the way an update run does, and prints how long each took.
//
//   nimbra-bench download <base-url> <list.tsv> <game-dir>   download phase, then install phase
//   nimbra-bench hash <list.tsv> <game-dir>                  hash every listed file (the check of a
//                                                            repair run: no cache, all files read)
//
// A list is "path<TAB>size<TAB>sha256" per line (bench/gen_tree.py writes them).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/entry_refs.h"
#include "updater/download.h"
#include "updater/game_install.h"
#include "updater/hash_cache.h"
#include "updater/patch_paths.h"

using namespace nimbra;

namespace {

// Discards every message but counts them; the count is printed as "messages".
class NullChannel : public ProgressChannel {
 public:
  Status send(std::string) override {
    ++count;
    return {};
  }
  size_t count = 0;
};

// Each line must have a numeric second field: std::stoull throws on an empty or non-numeric size.
// The third field runs to the next tab or to the end of the line.
std::vector<FileEntry> read_list(const char* file) {
  std::vector<FileEntry> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    FileEntry e;
    std::string size;
    std::getline(row, e.path, '\t');
    std::getline(row, size, '\t');
    std::getline(row, e.sha256, '\t');
    e.size = std::stoull(size);
    out.push_back(std::move(e));
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run_download(const char* base, const char* list_file, const char* dir) {
  std::vector<FileEntry> list = read_list(list_file);
  Path game(dir);
  // Staging lives inside the game folder, so downloaded objects and their targets share one file
  // system.
  Path staging = game.join(kStagingDirName);
  Agent agent = make_agent(Env::system());
  // Nothing ever sets this flag, so the run is never cancelled.
  std::atomic<bool> cancel{false};
  NullChannel channel;
  StagedObjects staged;
  auto t0 = std::chrono::steady_clock::now();
  UpdateResult d = download_phase(Env::system(), base, test::entry_refs(list), staging, agent, 32,
                                  cancel, channel, DownloadHooks::real(), &staged);
  // Taken before the result check; on failure the program returns 1 and prints no timings.
  double download_s = seconds_since(t0);
  if (!d.ok()) {
    fprintf(stderr, "download failed: %s\n", d.error().text().c_str());
    return 1;
  }
  // A fresh cache, which is never saved, so every install starts from the same empty state.
  HashCache cache;
  auto t1 = std::chrono::steady_clock::now();
  // The objects that the download recorded in staged are passed on here, so install works from
  // exactly what download fetched.
  UpdateResult i = install_phase(Env::system(), test::entry_refs(list), list, game, staging, cache,
                                 channel, &staged);
  double install_s = seconds_since(t1);
  if (!i.ok()) {
    fprintf(stderr, "install failed: %s\n", i.error().text().c_str());
    return 1;
  }
  printf("files %zu download_s %.3f install_s %.3f messages %zu\n", list.size(), download_s,
         install_s, channel.count);
  return 0;
}

int run_hash(const char* list_file, const char* dir) {
  std::vector<FileEntry> list = read_list(list_file);
  Path game(dir);
  // hardware_concurrency may return 0; the limit is then 4. It is capped at 32, so 64 cores give
  // 32 workers.
  unsigned p = std::thread::hardware_concurrency();
  size_t limit = std::min<size_t>(p ? p : 4, 32);
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> hashed{0};
  std::atomic<bool> stop{false}, cancel{false};
  // One slot per list position: each index is handed out once by next, so workers write distinct
  // slots without a lock.
  std::vector<std::string> digests(list.size());
  auto t0 = std::chrono::steady_clock::now();
  UpdateResult r = run_workers(
      Env::system(), list.size(), limit, stop,
      [&](size_t) -> std::optional<size_t> {
        size_t i = next.fetch_add(1);
        // Returns nullopt once every index has been handed out.
        if (i >= list.size()) return std::nullopt;
        return i;
      },
      [&](size_t i) -> UpdateResult {
        // hashed accumulates bytes across all workers. Since cancel stays false, only stop can end
        // the hashing early.
        auto d = hash_file(game.join(list[i].path), hashed,
                           [&] { return is_cancelled_or_stopped(stop, cancel); });
        // The error is tagged with the entry's path, so the message names the file that could not
        // be read.
        if (!d.ok()) return Err{UpdateError::io_at(list[i].path, d.error())};
        digests[i] = std::move(*d);
        return {};
      },
      [] {});
  double s = seconds_since(t0);
  if (!r.ok()) {
    fprintf(stderr, "hash failed: %s\n", r.error().text().c_str());
    return 1;
  }
  size_t wrong = 0;
  // Each digest that differs from the listed one counts as one wrong file.
  for (size_t i = 0; i < list.size(); ++i) wrong += digests[i] != list[i].sha256;
  printf("files %zu bytes %llu hash_s %.3f wrong %zu\n", list.size(),
         static_cast<unsigned long long>(hashed.load()), s, wrong);
  // Exits 1 if any file is wrong, even though the hashing itself succeeded.
  return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // Each mode needs its exact argument count; anything else falls through to the usage text and
  // exit code 2.
  if (mode == "download" && argc == 5) return run_download(argv[2], argv[3], argv[4]);
  if (mode == "hash" && argc == 4) return run_hash(argv[2], argv[3]);
  fprintf(stderr,
          "usage: nimbra-bench download <base-url> <list.tsv> <game-dir>\n"
          "       nimbra-bench hash <list.tsv> <game-dir>\n");
  return 2;
}
