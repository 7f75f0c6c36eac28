// Reader and writer throughput on the two large documents the launcher handles: a patch list of
// 64 MiB and a hash cache of 100,000 entries. Run: build/bench/json_bench
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace nimbra {
namespace {

struct FileEntry {
  std::string path;
  uint64_t size = 0;
  std::string sha256;
  bool exec = false;
};

struct Manifest {
  std::string version;
  std::vector<FileEntry> files;
};

struct Cached {
  uint64_t size = 0;
  uint64_t mtime = 0;
  std::string sha256;
};

struct HashCache {
  std::unordered_map<std::string, Cached> files;
};

}  // namespace

template <>
struct JsonRecord<FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields = std::tuple{
      json_required("path", &FileEntry::path),
      json_required("size", &FileEntry::size),
      json_required("sha256", &FileEntry::sha256),
      json_optional("exec", &FileEntry::exec),
  };
};

template <>
struct JsonRecord<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{
      json_required("version", &Manifest::version),
      json_required("files", &Manifest::files),
  };
};

template <>
struct JsonRecord<Cached> {
  static constexpr std::string_view name = "Cached";
  static constexpr auto fields = std::tuple{
      json_required("size", &Cached::size),
      json_required("mtime", &Cached::mtime),
      json_required("sha256", &Cached::sha256),
  };
};

template <>
struct JsonRecord<HashCache> {
  static constexpr std::string_view name = "HashCache";
  static constexpr auto fields = std::tuple{json_required("files", &HashCache::files)};
};

namespace {

constexpr char kDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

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

HashCache hash_cache(size_t entries) {
  HashCache c;
  for (size_t i = 0; i < entries; ++i)
    c.files["Data/folder/file_" + std::to_string(i) + ".pak"] = {i * 31, i * 1000000007u, kDigest};
  return c;
}

void BM_ReadPatchList64MiB(benchmark::State& state) {
  const std::string text = patch_list(64u << 20);
  for (auto _ : state) {
    auto m = parse_json<Manifest>(text);
    if (!m) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPatchList64MiB)->Unit(benchmark::kMillisecond);

void BM_ReadHashCache100k(benchmark::State& state) {
  const std::string text = to_json(hash_cache(100'000));
  for (auto _ : state) {
    auto c = parse_json<HashCache>(text);
    if (!c) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHashCache100k)->Unit(benchmark::kMillisecond);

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
