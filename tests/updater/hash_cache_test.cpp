/*
 * Tests the hash cache. The cache is a JSON map from relative paths to a file's size, its mtime in
 * nanoseconds and its SHA-256. hash_cache_path picks one file per game folder by trimming trailing
 * separators, lower-casing the folder and hashing it. save_hash_cache writes the compact document
 * to a ".tmp" sibling and then renames it onto the cache path. load_hash_cache parses strictly,
 * within a byte bound that depends on the patch list's file count, and gives an empty cache on any
 * deviation. mtime_nanos and update_cache_entry build entries from a stat result.
 */
#include "updater/hash_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/digest.h"
#include "support/fifo_guard.h"
#include "support/numbered.h"
#include "support/planted_names.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "updater/hash_file.h"

namespace nimbra {
namespace {

// A short patch list's count of files: its cache is read up to the floor of the bound.
constexpr size_t kShortList = 10;

// The cache file's name is these 16 hex characters plus ".json", as in "/data/hash-cache/<16
// hex>.json".
std::string first16_of_sha256(std::string_view text) {
  return test::sha256_hex(text).substr(0, 16);
}

// Trailing "/" and "\" are trimmed and case is folded before hashing, so all four spellings hash
// "/home/u/games/quorin". A different last component hashes to a different name.
TEST(HashCachePath, SpellingsOfOneFolderShareAFile) {
  Path data("/data");
  Path a = hash_cache_path(data, Path("/home/u/Games/Quorin/"));
  EXPECT_EQ(a, hash_cache_path(data, Path("/home/u/Games/Quorin")));
  EXPECT_EQ(a, hash_cache_path(data, Path("/HOME/U/games/quorin")));
  EXPECT_EQ(a, hash_cache_path(data, Path("/home/u/Games/Quorin\\/\\")));
  EXPECT_EQ(a.bytes(), "/data/hash-cache/" + first16_of_sha256("/home/u/games/quorin") + ".json");
  EXPECT_NE(a, hash_cache_path(data, Path("/home/u/Games/Quorin2")));
}

// "/" has only a trailing separator, so trimming leaves "" and the name is the hash of the empty
// string.
TEST(HashCachePath, RootTrimsToEmptyAndSigmaFollowsTheFinalRule) {
  Path data("/d");
  EXPECT_EQ(hash_cache_path(data, Path("/")).bytes(),
            "/d/hash-cache/" + first16_of_sha256("") + ".json");
  // "ΟΔΟΣ" lower-cases to "οδος" with a final sigma.
  EXPECT_EQ(hash_cache_path(data, Path("/ΟΔΟΣ")).bytes(),
            "/d/hash-cache/" + first16_of_sha256("/οδος") + ".json");
  // Invalid UTF-8 is read with replacement characters.
  EXPECT_EQ(hash_cache_path(data, Path("/a\xff")).bytes(),
            "/d/hash-cache/" + first16_of_sha256("/a\xEF\xBF\xBD") + ".json");
}

// The save creates the missing "x/hash-cache" folders. It writes through "<stem>.tmp" in the same
// folder and leaves no temporary behind on success; an empty cache saves as {"files":{}}.
TEST(HashCache, SaveWritesCompactJsonThroughATemporarySibling) {
  test::TempDir dir;
  Path cache_path = dir.path().join("x/hash-cache/0123456789abcdef.json");
  HashCache cache;
  cache.files["Data/\"a\".pak"] = Cached{12, 34, "ab"};
  ASSERT_TRUE(save_hash_cache(cache, cache_path).ok());
  EXPECT_EQ(test::read_file(cache_path),
            R"({"files":{"Data/\"a\".pak":{"size":12,"mtime":34,"sha256":"ab"}}})");
  EXPECT_FALSE(test::read_file(dir.path().join("x/hash-cache/0123456789abcdef.tmp")));

  ASSERT_TRUE(save_hash_cache(HashCache{}, cache_path).ok());
  EXPECT_EQ(test::read_file(cache_path), R"({"files":{}})");
}

TEST(HashCache, SavedStringsUseTheStandardEscapes) {
  test::TempDir dir;
  Path cache_path = dir.path().join("c.json");
  // 15 bytes: twelve one-byte characters and the three UTF-8 bytes of 가.
  const std::string key("a\b\t\n\f\r\x01\x1f\x7f\\/\"가", 15);
  HashCache cache;
  cache.files[key] = Cached{0, 0, ""};
  ASSERT_TRUE(save_hash_cache(cache, cache_path).ok());
  EXPECT_EQ(test::read_file(cache_path),
            "{\"files\":{\"a\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\\\/\\\"가\":"
            "{\"size\":0,\"mtime\":0,\"sha256\":\"\"}}}");
  EXPECT_EQ(load_hash_cache(cache_path, kShortList).files.count(key), 1u);
}

// A truncated cache loads as empty. The 10000-byte leftover temporary must not survive in the new
// file, so the result holds exactly the new document and the .tmp name is gone.
TEST(HashCache, SaveReplacesAnUnreadableFileAndOverwritesAStaleTemporary) {
  test::TempDir dir;
  Path cache_path = dir.path().join("hash-cache/0123456789abcdef.json");
  Path tmp = dir.path().join("hash-cache/0123456789abcdef.tmp");
  test::make_dirs(dir.path().join("hash-cache"));
  test::write_file(cache_path, "{\"files\":");     // cut short
  test::write_file(tmp, std::string(10000, 'x'));  // left by a save that was killed
  EXPECT_TRUE(load_hash_cache(cache_path, kShortList).files.empty());
  HashCache cache;
  cache.files["a"] = Cached{1, 2, "d"};
  ASSERT_TRUE(save_hash_cache(cache, cache_path).ok());
  EXPECT_EQ(test::read_file(cache_path), R"({"files":{"a":{"size":1,"mtime":2,"sha256":"d"}}})");
  EXPECT_FALSE(test::read_file(tmp));
}

// Each planted name at the .tmp path points outside the folder. The save must replace that name
// instead of writing through it: lstat shows a regular cache file, the .tmp name is gone, and the
// outside tree is unchanged.
TEST(HashCache, ANamePlantedAtTheTemporaryPathIsReplacedNeverWrittenThrough) {
  HashCache cache;
  cache.files["a"] = Cached{1, 2, "d"};
  for (const test::PlantedName& c : test::planted_links()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Path cache_path = dir.path().join("hash-cache/0123456789abcdef.json");
    const Path tmp = dir.path().join("hash-cache/0123456789abcdef.tmp");
    const Path outside = dir.path().join("outside");
    test::make_dirs(dir.path().join("hash-cache"));
    test::make_outside_folder(outside);
    c.plant(tmp, outside);
    const auto outside_before = test::tree_snapshot(outside);

    ASSERT_TRUE(save_hash_cache(cache, cache_path).ok());
    struct stat st;
    ASSERT_EQ(lstat(cache_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_file(cache_path), R"({"files":{"a":{"size":1,"mtime":2,"sha256":"d"}}})");
    EXPECT_NE(lstat(tmp.c_str(), &st), 0);
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);
  }
}

// mtimes run down from 2^64 - 1, so the top of the uint64 range must survive writing and parsing.
// The keys hold a newline and non-ASCII bytes.
TEST(HashCache, RoundTripsManyEntries) {
  test::TempDir dir;
  Path cache_path = dir.path().join("c.json");
  HashCache cache;
  for (int i = 0; i < 100; ++i) {
    cache.files[test::numbered("f", i) + "\n가"] =
        Cached{uint64_t(i), 18446744073709551615u - i, std::string(64, 'a' + i % 6)};
  }
  ASSERT_TRUE(save_hash_cache(cache, cache_path).ok());
  HashCache back = load_hash_cache(cache_path, kShortList);
  ASSERT_EQ(back.files.size(), 100u);
  for (const auto& [k, v] : cache.files) {
    ASSERT_TRUE(back.files.count(k)) << k;
    EXPECT_EQ(back.files[k].size, v.size);
    EXPECT_EQ(back.files[k].mtime, v.mtime);
    EXPECT_EQ(back.files[k].sha256, v.sha256);
  }
}

// to_json gives the exact document the save should write. It is over 3 MiB (3u << 20), so it takes
// at least four 1 MiB pieces.
TEST(HashCache, ALargeCacheIsSavedAsItsWholeDocument) {
  // Written in pieces of 1 MiB: the file must be the document, byte for byte.
  test::TempDir dir;
  Path cache_path = dir.path().join("c.json");
  HashCache cache;
  for (int i = 0; i < 30000; ++i) {
    cache.files["Data/folder-" + std::to_string(i / 500) + "/file-" + std::to_string(i) + ".pak"] =
        Cached{uint64_t(i), 1700000000123456789u + i, std::string(64, 'a' + i % 6)};
  }
  const std::string document = to_json(cache);
  ASSERT_GT(document.size(), 3u << 20);
  ASSERT_TRUE(save_hash_cache(cache, cache_path).ok());
  EXPECT_EQ(test::read_file(cache_path), document);
  EXPECT_EQ(load_hash_cache(cache_path, kShortList).files.size(), cache.files.size());
}

// "blocker" is a regular file, so creating "blocker/hash-cache" fails, and the save reports
// ENOTDIR.
TEST(HashCache, SaveFailsWhenTheFolderCannotBeMade) {
  test::TempDir dir;
  test::write_file(dir.path().join("blocker"), "");
  auto r = save_hash_cache(HashCache{}, dir.path().join("blocker/hash-cache/a.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), IoError::from_errno(ENOTDIR).text());
}

// Each stage makes one step fail, and the error returned is that step's errno.
TEST(HashCache, SaveReportsTheFirstFailedStep) {
  test::TempDir dir;
  Path cache_path = dir.path().join("c/0123456789abcdef.json");
  Path tmp = dir.path().join("c/0123456789abcdef.tmp");
  test::make_dirs(dir.path().join("c"));
  HashCache cache;
  cache.files["a"] = Cached{1, 2, "d"};

  // The temporary sibling cannot be written: nothing else is touched.
  test::write_file(cache_path, "previous");
  // A non-empty folder at the .tmp path makes writing the temporary fail with EISDIR before the
  // rename, so the previous cache content stays.
  test::make_dirs(tmp.join("x"));
  auto write_failed = save_hash_cache(cache, cache_path);
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error().text(), IoError::from_errno(EISDIR).text());
  EXPECT_EQ(test::read_file(cache_path), "previous");
  // The blocking folder is removed so that in the next stage the temporary can be written and only
  // the rename fails.
  ASSERT_EQ(rmdir(tmp.join("x").c_str()), 0);
  ASSERT_EQ(rmdir(tmp.c_str()), 0);

  // The rename fails (the cache path is a folder that is not empty): the temporary stays.
  ASSERT_EQ(unlink(cache_path.c_str()), 0);
  test::make_dirs(cache_path.join("x"));
  auto rename_failed = save_hash_cache(cache, cache_path);
  ASSERT_FALSE(rename_failed.ok());
  EXPECT_EQ(rename_failed.error().text(), IoError::from_errno(EISDIR).text());
  EXPECT_EQ(test::read_file(tmp), R"({"files":{"a":{"size":1,"mtime":2,"sha256":"d"}}})");
}

TEST(HashCache, LoadAcceptsTheDocumentedForms) {
  test::TempDir dir;
  Path p = dir.path().join("c.json");
  struct Case {
    const char* text;
    size_t entries;
  } cases[] = {
      {R"({"files":{}})", 0},
      {" \n{ \"files\" : { \"a\" : { \"sha256\" : \"x\", \"mtime\" : 2, \"size\" : 1 } } }\n", 1},
      // Extra members are skipped, at the top and in an entry.
      {R"({"v":[1,{"z":null}],"files":{"a":{"size":1,"mtime":2,"sha256":"x","extra":true}}})", 1},
      // Array forms of an entry and of the top level.
      {R"({"files":{"a":[1,2,"x"],"b":{"size":1,"mtime":2,"sha256":"y"}}})", 2},
      {R"([{"a":[1,2,"x"]}])", 1},
      // A repeated path keeps the later entry.
      {R"({"files":{"a":[1,2,"old"],"a":[1,2,"new"]}})", 1},
      // Repeated members that are skipped anyway do not matter.
      {R"({"x":1,"x":2,"files":{"a":{"size":1,"e":1,"e":2,"mtime":2,"sha256":"x"}}})", 1},
      {"\t\r\n {\"files\":{\"a\":[0,18446744073709551615,\"\"]}}\r\n\t ", 1},
      {R"({"files":{"a\u0000b":[1,2,"x"],"\ud83d\ude00":[1,2,"y"]}})", 2},
  };
  for (const Case& c : cases) {
    test::write_file(p, c.text);
    HashCache cache = load_hash_cache(p, kShortList);
    EXPECT_EQ(cache.files.size(), c.entries) << c.text;
  }
  // The later duplicate replaces the whole entry, so size becomes 3, not 1.
  test::write_file(p, R"({"files":{"a":[1,2,"old"],"a":[3,4,"new"]}})");
  HashCache cache = load_hash_cache(p, kShortList);
  EXPECT_EQ(cache.files["a"].sha256, "new");
  EXPECT_EQ(cache.files["a"].size, 3u);
}

// Among the rejects are trailing text, a repeated "files" or field, a missing field, negative,
// fractional, exponent, -0 or leading-zero numbers, and values at or above 2^64. Others are wrong
// types, wrong array lengths, a lone surrogate, a BOM and a trailing comma. One bad entry empties
// the whole cache, not just that entry.
TEST(HashCache, AnyDeviationLoadsAsEmpty) {
  test::TempDir dir;
  Path p = dir.path().join("c.json");
  const char* cases[] = {
      "",
      "not json",
      R"({"files":{}} x)",
      R"({"files":{},"files":{}})",
      R"({})",
      R"({"files":{"a":{"size":1,"mtime":2}}})",
      R"({"files":{"a":{"size":1,"mtime":2,"sha256":"x","size":1}}})",
      R"({"files":{"a":{"size":-1,"mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":{"size":1.0,"mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":{"size":1,"mtime":2e3,"sha256":"x"}}})",
      R"({"files":{"a":{"size":"1","mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":{"size":1,"mtime":null,"sha256":"x"}}})",
      R"({"files":{"a":{"size":1,"mtime":2,"sha256":5}}})",
      R"({"files":{"a":{"size":18446744073709551616,"mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":[1,2]}})",
      R"({"files":{"a":[1,2,"x",4]}})",
      R"({"files":{"ok":[1,2,"x"],"bad":[1,2]}})",
      R"([{"a":[1,2,"x"]},1])",
      R"([])",
      R"([{"a":[1,2,"x"]})",
      R"({"files":[]})",
      R"({"files":null})",
      R"({"files":{"a":{"size":-0,"mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":{"size":01,"mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":{"size":1,"mtime":2,"sha256":"x"},}})",
      R"({"files":{"a":{"size":1,"mtime":2,"sha256":"\ud800"}}})",
      "\xEF\xBB\xBF{\"files\":{}}",
      R"({"files":{}}{"files":{}})",
      R"({"files":{"a":{"size":true,"mtime":2,"sha256":"x"}}})",
      R"({"files":{"a":null}})",
  };
  for (const char* text : cases) {
    test::write_file(p, text);
    EXPECT_TRUE(load_hash_cache(p, kShortList).files.empty()) << text;
  }
  // A missing file and a path that is a folder also load as empty, without an error.
  EXPECT_TRUE(load_hash_cache(dir.path().join("missing.json"), kShortList).files.empty());
  EXPECT_TRUE(load_hash_cache(dir.path(), kShortList).files.empty());  // a folder cannot be read
}

// One record, padded with white space (which a reader skips) to `bytes`.
std::string one_record_padded_to(uint64_t bytes) {
  // resize pads with spaces to exactly `bytes`, so the file size can be set to the bound or one
  // byte past it.
  std::string text = R"({"files":{"a":{"size":1,"mtime":2,"sha256":"d"}}})";
  text.resize(bytes, ' ');
  return text;
}

// The bound for 10 files accepts a file of exactly that size but not one byte more, while the
// bound for 11 files accepts that larger file, so the bound grows with the list. A FIFO or a link
// to a character device must load as empty without blocking. Every row then checks that the save
// puts a regular file in place.
TEST(HashCache, WhatIsNoFileOrBeyondTheBoundOfItsListLoadsAsEmptyAndIsReplaced) {
  const uint64_t bound = hash_cache_byte_limit(kShortList);
  struct Row {
    const char* name;
    std::function<void(const Path& at)> plant;
    size_t listed;
    size_t records;
  } rows[] = {
      {"a cache at the bound of its list",
       [&](const Path& at) { test::write_file(at, one_record_padded_to(bound)); }, kShortList, 1},
      {"one byte beyond it",
       [&](const Path& at) { test::write_file(at, one_record_padded_to(bound + 1)); }, kShortList,
       0},
      {"that same file for a list of one more file",
       [&](const Path& at) { test::write_file(at, one_record_padded_to(bound + 1)); },
       kShortList + 1, 1},
      {"a FIFO", [](const Path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, kShortList, 0},
      {"a link to a character device",
       [](const Path& at) { ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0); }, kShortList, 0},
  };
  HashCache saved;
  saved.files["b"] = Cached{3, 4, "e"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const Path cache_path = dir.path().join("hash-cache/0123456789abcdef.json");
    test::make_dirs(dir.path().join("hash-cache"));
    row.plant(cache_path);
    // An ASSERT inside plant only returns from the lambda, so a fatal failure has to stop the test
    // here.
    if (testing::Test::HasFatalFailure()) return;

    HashCache loaded;
    EXPECT_TRUE(test::ends_without_a_fifo_writer(cache_path, [&] {
      loaded = load_hash_cache(cache_path, row.listed);
    })) << "the load waited on the FIFO";
    EXPECT_EQ(loaded.files.size(), row.records);

    // The save puts a cache file in its place, which the next load reads.
    ASSERT_TRUE(save_hash_cache(saved, cache_path).ok());
    struct stat st;
    ASSERT_EQ(lstat(cache_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(load_hash_cache(cache_path, row.listed).files.count("b"), 1u);
  }
}

// The result is sec * 1e9 + nsec, so 1 s and 5 ns give 1000000005. Negative seconds or nsec of 1e9
// or more give 0. 2e10 s times 1e9 exceeds 2^64 and the product wraps.
TEST(MtimeNanos, UsableAndUnusableTimes) {
  struct Case {
    time_t sec;
    long nsec;
    uint64_t nanos;
  } cases[] = {
      {0, 0, 0},
      {1, 5, 1'000'000'005},
      {1'700'000'000, 999'999'999, 1'700'000'000'999'999'999u},
      {-1, 0, 0},
      {5, 1'000'000'000, 0},
      // Far future: wraps modulo 2^64 instead of failing.
      {20'000'000'000, 0, uint64_t(20'000'000'000) * 1'000'000'000u},
  };
  for (const Case& c : cases) {
    struct stat st = {};
    st.st_mtim.tv_sec = c.sec;
    st.st_mtim.tv_nsec = c.nsec;
    EXPECT_EQ(mtime_nanos(st), c.nanos) << c.sec << "." << c.nsec;
  }
}

// The existing entry is overwritten in place, with no second key. Its size is st_size (5 for
// "hello"), its mtime comes from mtime_nanos of the same stat, and its digest is the one passed
// in.
TEST(UpdateCacheEntry, TakesSizeAndTimeFromTheFileStatus) {
  test::TempDir dir;
  Path f = dir.path().join("f");
  test::write_file(f, "hello");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  HashCache cache;
  cache.files["Data/F"] = Cached{1, 1, "old"};
  update_cache_entry(cache, "Data/F", st, "digest");
  EXPECT_EQ(cache.files["Data/F"].size, 5u);
  EXPECT_EQ(cache.files["Data/F"].mtime, mtime_nanos(st));
  EXPECT_NE(cache.files["Data/F"].mtime, 0u);
  EXPECT_EQ(cache.files["Data/F"].sha256, "digest");
  EXPECT_EQ(cache.files.size(), 1u);
}

}  // namespace
}  // namespace nimbra
