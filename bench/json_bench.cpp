// Reader and writer throughput on the two large documents the launcher handles: a patch list of
// 64 MiB and a hash cache of 100,000 entries. Run: build/bench/json_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/json.h"
#include "updater/hash_cache.h"
#include "updater/manifest_format.h"

namespace nimbra {
namespace {

// The same 64-character hex string is used as the digest of every generated entry, so entries
// differ only in their paths and numbers.
constexpr char kDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Appends entries until the text reaches at least the requested size, so it overshoots by up to
// one entry before the closing "]}". For example, n = 98 gives the path "Data/folder1/file_98.pak"
// with size 776062, since the paths spread over 97 folders.
std::string patch_list(size_t bytes) {
  std::string t = R"({"version":"1.0","files":[)";
  for (size_t n = 0; t.size() < bytes; ++n) {
    if (n) t += ',';
    t += R"({"path":"Data/folder)" + std::to_string(n % 97) + "/file_" + std::to_string(n) +
         R"(.pak","size":)" + std::to_string(n * 7919) + R"(,"sha256":")" + kDigest +
         R"(","exec":false})";
  }
  return t + "]}";
}

// The keys are distinct for each i, so the cache holds exactly the requested number of entries.
HashCache hash_cache(size_t entries) {
  HashCache c;
  for (size_t i = 0; i < entries; ++i)
    c.files["Data/folder/file_" + std::to_string(i) + ".pak"] = {i * 31, i * 1000000007u, kDigest};
  return c;
}

void BM_ReadPatchList64MiB(benchmark::State& state) {
  // Built once, outside the timed loop, so each iteration measures parsing alone.
  const std::string text = patch_list(64u << 20);
  for (auto _ : state) {
    auto m = read_manifest(text);
    if (!m) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  // Counts the real text length, which is slightly over 64 MiB, not the requested size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPatchList64MiB)->Unit(benchmark::kMillisecond);

void BM_ReadHashCache100k(benchmark::State& state) {
  // Through the launcher's own loader, as a run reads it: from a file in the page cache.
  const std::string text = to_json(hash_cache(100'000));
  char name[] = "/tmp/nimbra-json-bench-XXXXXX";
  const int fd = ::mkstemp(name);
  // A short write also skips the benchmark, because a partial file would make every load fail the
  // count check below.
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the cache file");
    return;
  }
  ::close(fd);
  const Path file(name);
  for (auto _ : state) {
    HashCache c = load_hash_cache(file, 100'000);
    // A load that returns fewer entries counts as a failure.
    if (c.files.size() != 100'000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(c);
  }
  // The file is removed only after the timed loop, so every iteration reads the same page-cached
  // bytes.
  std::remove(name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHashCache100k)->Unit(benchmark::kMillisecond);

// No byte count is set here, so only the time per serialisation is reported.
void BM_WriteHashCache100k(benchmark::State& state) {
  const HashCache cache = hash_cache(100'000);
  for (auto _ : state) {
    std::string text = to_json(cache);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteHashCache100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbra
