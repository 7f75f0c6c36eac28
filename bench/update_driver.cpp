// Benchmark driver for whole update runs: runs the update job once against a patch server, the
// way start_update does, and prints its outcome and wall time.
//
//   nimbra-bench-update <base-url> <game-dir> <cache-file> [repair]
//
// Prints "written <files> seconds <s> messages <n>"; exits 1 with the error text on failure.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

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

}  // namespace

int main(int argc, char** argv) {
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
  auto outcome = run_update(job);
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
