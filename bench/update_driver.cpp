// Benchmark driver for whole update runs: runs the update job once against a patch server, the
// way start_update does, and prints its outcome and wall time.
//
//   nimbra-bench-update <base-url> <game-dir> <cache-file> [repair]
//     Prints "written <files> seconds <s> messages <n>"; exits 1 with the error text on failure.
//
//   nimbra-bench-update --phases <base-url> <game-dir> <cache-file> <scratch-cache-file>
//     Runs the pieces of a no-change run one by one and prints the seconds of each:
//     "fetch <s> load <s> settle <s> save <s> hash <n> download <n>": the patch list's fetch
//     and validation, the hash cache's load, the per-entry check (one status read per file and
//     the cache rule), and the cache's save (to the scratch file, so the real one is untouched).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "updater/file_check.h"
#include "updater/http_agent.h"
#include "updater/manifest_fetch.h"
#include "updater/update_run.h"

using namespace nimbra;

namespace {

class CountingChannel : public ProgressChannel {
 public:
  Status send(std::string) override {
    ++count;
    return {};
  }
  size_t count = 0;  // sends come from the run's own thread only
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int phases(const char* base_url, const Path& dir, const Path& cache_path, const Path& scratch) {
  const std::atomic<bool> never{false};
  auto t0 = std::chrono::steady_clock::now();
  Agent agent = make_agent(Env::system());
  auto manifest = fetch_manifest(Env::system(), base_url, kUpdateChannel, agent, never);
  const double fetch = seconds_since(t0);
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().text().c_str());
    return 1;
  }
  t0 = std::chrono::steady_clock::now();
  HashCache cache = load_hash_cache(cache_path, manifest->files.size());
  const double load = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  auto settled = settle_entries(dir, *manifest, cache, false);
  const double settle = seconds_since(t0);
  if (!settled) {
    std::fprintf(stderr, "%s\n", settled.error().text().c_str());
    return 1;
  }
  t0 = std::chrono::steady_clock::now();
  auto saved = save_hash_cache(cache, scratch);
  const double save = seconds_since(t0);
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().text().c_str());
    return 1;
  }
  std::printf("fetch %.4f load %.4f settle %.4f save %.4f hash %zu download %zu\n", fetch, load,
              settle, save, settled->to_hash.size(), settled->downloads.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--phases") == 0) {
    return phases(argv[2], Path(argv[3]), Path(argv[4]), Path(argv[5]));
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <base-url> <game-dir> <cache-file> [repair]\n", argv[0]);
    return 2;
  }
  auto channel = std::make_shared<CountingChannel>();
  UpdateJob job;
  job.base_url = argv[1];
  job.dir = Path(argv[2]);
  job.cache_path = Path(argv[3]);
  job.cancel_request = make_cancel_flag();
  job.on_progress = channel;
  job.repair = argc > 4 && std::strcmp(argv[4], "repair") == 0;

  const auto t0 = std::chrono::steady_clock::now();
  auto outcome = run_update(Env::system(), job);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().text().c_str());
    return 1;
  }
  std::printf("written %zu seconds %.3f messages %zu\n", outcome->files_written, seconds,
              channel->count);
  return 0;
}
