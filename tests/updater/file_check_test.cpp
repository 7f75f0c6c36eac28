// The check pool's pieces driven by hand, one job at a time, so each outcome of a hash job is
// seen on its own: a digest, a file that vanished, a read error, and a read error while stopping.
#include "updater/file_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "support/numbered.h"
#include "support/temp_dir.h"
#include "updater/patch_fixture.h"

namespace nimbra {
namespace {

struct Sent {
  std::vector<UpdateProgress> messages;
  ProgressSink sink() {
    return [this](const UpdateProgress& p) { messages.push_back(p); };
  }
};

class FileCheckTest : public testing::Test {
 protected:
  // A check list over `files` (name -> content on disk; nothing = not on disk).
  std::vector<CheckItem> items(const std::vector<std::pair<std::string, const char*>>& files) {
    entries_.clear();
    entries_.reserve(files.size());  // the items point into it
    std::vector<CheckItem> out;
    for (const auto& [name, content] : files) {
      const Path target = tmp_ / name;
      struct stat st {};
      if (content) {
        test::write_file(target, content);
        EXPECT_EQ(::stat(target.c_str(), &st), 0);
      }
      const std::string bytes = content ? content : "";
      entries_.push_back(FileEntry{name, bytes.size(), test::sha256_hex(bytes), false});
      out.push_back(CheckItem{target, &entries_.back(), st});
    }
    return out;
  }

  test::TempDir tmp_;
  std::vector<FileEntry> entries_;
  std::atomic<bool> cancel_{false};
  Sent sent_;
};

TEST_F(FileCheckTest, JobIndicesGoOutInOrderOnceAndRunPastTheEnd) {
  FileCheck check(items({{"a", "1"}, {"b", "2"}, {"c", "3"}}), 3, cancel_, sent_.sink());
  EXPECT_EQ(check.next_job_index(7), 0u);
  EXPECT_EQ(check.next_job_index(0), 1u);
  EXPECT_EQ(check.next_job_index(3), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(check.next_job_index(0), std::nullopt);

  FileCheck empty({}, 5, cancel_, sent_.sink());
  EXPECT_EQ(empty.next_job_index(0), std::nullopt);
}

TEST_F(FileCheckTest, EachJobOutcomeReachesItsOwnIndex) {
  // Index 1 vanished after its status was read; the others are hashed in reverse order.
  auto list = items({{"first", "alpha"}, {"gone", nullptr}, {"third", "gamma!"}});
  FileCheck check(std::move(list), 10, cancel_, sent_.sink());

  check.check_tick();
  ASSERT_TRUE(check.check_file_job(2).ok());
  ASSERT_TRUE(check.check_file_job(1).ok());
  check.check_tick();
  ASSERT_TRUE(check.check_file_job(0).ok());
  check.check_tick();

  auto digests = check.take_digests();
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests[0], test::sha256_hex("alpha"));
  EXPECT_EQ(digests[1], std::nullopt);
  EXPECT_EQ(digests[2], test::sha256_hex("gamma!"));

  // Seven entries settled without hashing count as done from the first tick; a vanished file
  // counts as done once its job ran. Totals stay as prepared.
  ASSERT_EQ(sent_.messages.size(), 3u);
  const uint64_t done_files[] = {7, 9, 10};
  const uint64_t done_bytes[] = {0, 6, 11};
  for (size_t i = 0; i < 3; ++i) {
    const UpdateProgress& p = sent_.messages[i];
    EXPECT_EQ(p.stage, ProgressStage::Checking);
    EXPECT_EQ(p.done_files, done_files[i]) << i;
    EXPECT_EQ(p.done_bytes, done_bytes[i]) << i;
    EXPECT_EQ(p.total_files, 10u);
    EXPECT_EQ(p.total_bytes, 11u);  // the listed sizes of the check list: 5 + 0 + 6
    EXPECT_EQ(p.file, "");
  }
}

TEST_F(FileCheckTest, ReadErrorNamesTheEntryUnlessTheRunIsStopping) {
  // A folder where a file was expected: opening works, reading fails.
  test::make_dirs(tmp_ / "folder");
  struct Case {
    const char* what;
    bool stop, cancel;
    UpdateError::Kind kind;
  } cases[] = {
      {"plain read error", false, false, UpdateError::Kind::IoAt},
      {"pool stopping", true, false, UpdateError::Kind::Cancelled},
      {"user cancelled", false, true, UpdateError::Kind::Cancelled},
  };
  for (const auto& c : cases) {
    entries_ = {FileEntry{"Data/folder", 4, std::string(64, '0'), false}};
    struct stat st {};
    ASSERT_EQ(::stat((tmp_ / "folder").c_str(), &st), 0);
    std::atomic<bool> cancel{c.cancel};
    FileCheck check({CheckItem{tmp_ / "folder", &entries_[0], st}}, 1, cancel, sent_.sink());
    check.stop_flag().store(c.stop);
    auto result = check.check_file_job(0);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_TRUE(result.error().is(c.kind)) << c.what << ": " << result.error().text();
    if (c.kind == UpdateError::Kind::IoAt) {
      EXPECT_NE(result.error().text().find("Data/folder"), std::string::npos)
          << result.error().text();
      EXPECT_NE(result.error().text().find("(os error 21)"), std::string::npos)
          << result.error().text();
    }
    EXPECT_EQ(check.take_digests()[0], std::nullopt);
  }
}

TEST(CheckWorkerLimit, FollowsTheProcessorsThisProcessMayUseUpTo32) {
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(check_worker_limit(), std::min<size_t>(static_cast<size_t>(CPU_COUNT(&set)), 32));

  // Narrowed to one processor, the pool narrows with it.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const size_t narrowed = check_worker_limit();
  ::sched_setaffinity(0, sizeof set, &set);
  EXPECT_EQ(narrowed, 1u);
}

TEST(SettleEntries, ReadsEachFileThroughItsFolderWhateverTheFolderIs) {
  test::TempDir tmp;
  const Path game = tmp / "game";
  test::make_dirs(game.join("a"));
  test::make_dirs(game.join("b"));
  test::make_dirs(tmp / "elsewhere");
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), game.join("linked").c_str()), 0);
  test::write_file(game.join("blocker"), "a file where a folder is listed");
  const std::vector<std::pair<std::string, const char*>> on_disk = {
      {"top.pak", "top"}, {"a/x.pak", "ax"},      {"b/y.pak", "by"},
      {"a/z.pak", "az"},  {"linked/l.pak", "ll"}, {"b\\w.pak", "bw"},
  };
  for (const auto& [path, content] : on_disk) {
    std::string rel = path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    test::write_file(game.join(rel), content);
  }

  // Every present file is listed with its content, so with a current cache each is settled.
  Manifest manifest;
  manifest.version = "1";
  for (const auto& [path, content] : on_disk) {
    manifest.files.push_back(
        FileEntry{path, std::string(content).size(), test::sha256_hex(content), false});
  }
  const std::pair<const char*, uint64_t> absent[] = {
      {"a/missing.pak", 3}, {"nowhere/n.pak", 3}, {"blocker/f.pak", 3}, {"b/y.pak/inner", 3}};
  for (const auto& [path, size] : absent) {
    manifest.files.push_back(FileEntry{path, size, test::sha256_hex("abc"), false});
  }

  auto first = settle_entries(game, manifest, HashCache{}, false);
  ASSERT_TRUE(first.ok()) << first.error().text();
  std::vector<std::string> hashed, downloaded;
  for (const auto& item : first->to_hash) hashed.push_back(item.entry->path);
  for (const FileEntry* entry : first->downloads) downloaded.push_back(entry->path);
  // Without a cache every present file must be hashed, in list order; the absent ones are
  // downloaded.
  EXPECT_EQ(hashed, (std::vector<std::string>{"top.pak", "a/x.pak", "b/y.pak", "a/z.pak",
                                              "linked/l.pak", "b\\w.pak"}));
  EXPECT_EQ(downloaded, (std::vector<std::string>{"a/missing.pak", "nowhere/n.pak", "blocker/f.pak",
                                                  "b/y.pak/inner"}));
  for (const auto& item : first->to_hash) {
    EXPECT_EQ(static_cast<uint64_t>(item.status.st_size), item.entry->size) << item.entry->path;
  }

  // The status records each file got are its own: fed to the cache, they settle every file.
  HashCache cache;
  for (const auto& item : first->to_hash) {
    update_cache_entry(cache, item.entry->path, item.status, item.entry->sha256);
  }
  auto second = settle_entries(game, manifest, cache, false);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->to_hash.empty());
  EXPECT_EQ(second->downloads.size(), 4u);
}

TEST(SettleEntries, ALongListGivesEveryEntryItsOwnStatusInListOrder) {
  // Long enough to be read in several parts: every entry must be settled from its own file,
  // whichever part read it, and the outcome keeps list order.
  test::TempDir tmp;
  const Path game = tmp / "game";
  constexpr size_t kEntries = 20000;
  Manifest manifest;
  std::vector<std::string> expect_hashed, expect_downloaded;
  for (size_t i = 0; i < kEntries; ++i) {
    const std::string folder = test::numbered("d", i / 300);
    const std::string name = test::numbered("f", i);
    const std::string content = test::numbered("c", i);
    std::string path = folder + (i % 2 ? "/" : "\\") + name;
    FileEntry entry{path, content.size(), test::sha256_hex(content), false};
    if (i % 300 == 0) test::make_dirs(game.join(folder));
    if (i % 9 == 0) {
      test::write_file(game.join(folder).join(name), content);
      expect_hashed.push_back(path);
    } else if (i % 9 == 1) {
      test::write_file(game.join(folder).join(name), content + "+");  // another size
      expect_downloaded.push_back(path);
    } else if (i % 9 == 2) {
      test::make_dirs(game.join(folder).join(name));  // a folder, not a file
      expect_downloaded.push_back(path);
    } else {
      expect_downloaded.push_back(path);  // not on disk
    }
    manifest.files.push_back(std::move(entry));
  }

  auto settled = settle_entries(game, manifest, HashCache{}, false);
  ASSERT_TRUE(settled.ok()) << settled.error().text();
  std::vector<std::string> hashed, downloaded;
  for (const auto& item : settled->to_hash) {
    hashed.push_back(item.entry->path);
    ASSERT_EQ(static_cast<uint64_t>(item.status.st_size), item.entry->size) << item.entry->path;
  }
  for (const FileEntry* entry : settled->downloads) downloaded.push_back(entry->path);
  EXPECT_EQ(hashed, expect_hashed);
  EXPECT_EQ(downloaded, expect_downloaded);

  // Recorded in the cache, the present files are all settled without a read.
  HashCache cache;
  for (const auto& item : settled->to_hash) {
    update_cache_entry(cache, item.entry->path, item.status, item.entry->sha256);
  }
  auto again = settle_entries(game, manifest, cache, false);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->to_hash.empty());
  EXPECT_EQ(again->downloads.size(), expect_downloaded.size());
}

TEST(SettleEntries, TheFirstUnsafePathInListOrderIsReported) {
  test::TempDir tmp;
  const Path game = tmp / "game";
  test::make_dirs(game);
  Manifest manifest;
  for (size_t i = 0; i < 20000; ++i) {
    manifest.files.push_back(FileEntry{test::numbered("f", i), 1, std::string(64, 'a'), false});
  }
  struct Case {
    std::vector<std::pair<size_t, std::string>> unsafe;  // index -> path
    std::string reported;
  } cases[] = {
      {{{19999, "../last"}}, "../last"},
      {{{15000, "/late"}, {4000, "a/../early"}}, "a/../early"},
      {{{0, ""}, {19000, "x:"}}, ""},
      {{{10001, "b/./c"}, {10002, ".patch-tmp/x"}}, "b/./c"},
  };
  for (const auto& c : cases) {
    Manifest m = manifest;
    for (const auto& [index, path] : c.unsafe) m.files[index].path = path;
    auto settled = settle_entries(game, m, HashCache{}, false);
    ASSERT_FALSE(settled.ok()) << c.reported;
    EXPECT_EQ(settled.error().text(), "The patch list has an unsafe path: " + c.reported);
  }
}

}  // namespace
}  // namespace nimbra
