#include "updater/game_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "common/file_system.h"
#include "support/child_process.h"
#include "support/entry_refs.h"
#include "support/fake_env.h"
#include "support/folder_watch.h"
#include "support/numbered.h"
#include "support/recording_channel.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace nimbra {
namespace {

std::string digest_of(char c) {
  return std::string(64, c);
}

struct GameInstallFixture : ::testing::Test {
  Path game() const { return dir.path().join("game"); }
  Path staging() const { return game().join(".patch-tmp"); }
  void stage(const std::string& digest, const std::string& content) {
    test::make_dirs(staging());
    test::write_file(staging().join(digest), content);
  }
  // Installs the whole of `list` from `from` (the staging folder unless given), reading each
  // installed file's status: `list` gives up the digests that move into the cache.
  UpdateResult install(std::vector<FileEntry>& list, std::optional<Path> from = std::nullopt) {
    return install_phase(env, test::entry_refs(list), list, game(), from ? *from : staging(), cache,
                         channel, nullptr);
  }
  test::TempDir dir;
  // A clock that stands still (nothing here sleeps): no message is due between the first and
  // the final one.
  test::FakeEnv env;
  test::RecordingChannel channel;
  HashCache cache;
};

TEST_F(GameInstallFixture, SharedDigestIsCopiedForAllButTheLastEntry) {
  stage(digest_of('a'), "shared");
  stage(digest_of('b'), "solo!");
  std::vector<FileEntry> list = {
      {"a/x.dat", 6, digest_of('a'), false},
      {"c.bin", 5, digest_of('b'), false},
      {"b/x.dat", 6, digest_of('a'), false},
  };
  ASSERT_TRUE(install(list).ok());

  EXPECT_EQ(test::read_file(game().join("a/x.dat")), "shared");
  EXPECT_EQ(test::read_file(game().join("b/x.dat")), "shared");
  EXPECT_EQ(test::read_file(game().join("c.bin")), "solo!");
  // Groups go in the order their digest first occurs: a/x.dat, b/x.dat, then c.bin. The staged
  // objects are used up and no copy file is left.
  EXPECT_TRUE(std::filesystem::is_empty(staging().bytes()));

  ASSERT_EQ(cache.files.size(), 3u);
  EXPECT_EQ(cache.files["b/x.dat"].sha256, digest_of('a'));
  EXPECT_EQ(cache.files["c.bin"].size, 5u);
  EXPECT_NE(cache.files["c.bin"].mtime, 0u);

  std::vector<std::string> m = channel.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(
      m[0],
      R"({"stage":"installing","doneBytes":0,"totalBytes":17,"doneFiles":0,"totalFiles":3,"file":"","bytesPerSec":0.0})");
  EXPECT_EQ(
      m[1],
      R"({"stage":"installing","doneBytes":17,"totalBytes":17,"doneFiles":3,"totalFiles":3,"file":"c.bin","bytesPerSec":0.0})");
}

TEST_F(GameInstallFixture, UsingUpTheOwnersDigestsMovesEachGroupsLastOneIntoTheCache) {
  stage(digest_of('a'), "shared");
  stage(digest_of('b'), "solo!");
  // The download list is a part of its owner, out of the owner's order: each moved digest must
  // come from the entry the list points at, not from the list's own position.
  std::vector<FileEntry> owner = {
      {"kept.bin", 4, digest_of('k'), false}, {"b/x.dat", 6, digest_of('a'), false},
      {"c.bin", 5, digest_of('b'), false},    {"also-kept", 1, digest_of('l'), false},
      {"a/x.dat", 6, digest_of('a'), false},
  };
  const EntryRefs list = {&owner[4], &owner[2], &owner[1]};
  ASSERT_TRUE(install_phase(env, list, owner, game(), staging(), cache, channel, nullptr).ok());

  EXPECT_EQ(test::read_file(game().join("a/x.dat")), "shared");
  EXPECT_EQ(test::read_file(game().join("b/x.dat")), "shared");
  EXPECT_EQ(test::read_file(game().join("c.bin")), "solo!");
  ASSERT_EQ(cache.files.size(), 3u);
  EXPECT_EQ(cache.files["a/x.dat"].sha256, digest_of('a'));
  EXPECT_EQ(cache.files["b/x.dat"].sha256, digest_of('a'));
  EXPECT_EQ(cache.files["c.bin"].sha256, digest_of('b'));
  // Moved: the last entry of each group (b/x.dat, c.bin). The group's first entry, and the
  // entries that were not installed, keep theirs; paths are never taken.
  EXPECT_EQ(owner[1].sha256, "");
  EXPECT_EQ(owner[2].sha256, "");
  EXPECT_EQ(owner[4].sha256, digest_of('a'));
  EXPECT_EQ(owner[0].sha256, digest_of('k'));
  EXPECT_EQ(owner[3].sha256, digest_of('l'));
  EXPECT_EQ(owner[1].path, "b/x.dat");
  EXPECT_EQ(owner[2].path, "c.bin");
}

TEST_F(GameInstallFixture, FilesAreReplacedByRenameNeverWrittenInPlace) {
  // Old game files, each with a second hard link: writing into an old file would show through
  // the link, a rename leaves the old file (and the link) untouched.
  const char* old_files[] = {"a/x.dat", "b/x.dat", "c.bin"};
  test::make_dirs(dir.path().join("links"));
  for (const char* name : old_files) {
    test::make_dirs(game().join(name).parent().value());
    test::write_file(game().join(name), std::string("old ") + name);
    ASSERT_EQ(chmod(game().join(name).c_str(), 0755), 0);
    std::string link_name = name;
    for (char& c : link_name) c = c == '/' ? '_' : c;
    ASSERT_EQ(link(game().join(name).c_str(), dir.path().join("links/" + link_name).c_str()), 0);
  }
  stage(digest_of('a'), "shared");
  stage(digest_of('b'), "solo!");
  ASSERT_EQ(chmod(staging().join(digest_of('a')).c_str(), 0640), 0);
  struct stat staged_st;
  ASSERT_EQ(stat(staging().join(digest_of('a')).c_str(), &staged_st), 0);

  std::vector<FileEntry> list = {
      {"a/x.dat", 6, digest_of('a'), false},
      {"c.bin", 5, digest_of('b'), false},
      {"b/x.dat", 6, digest_of('a'), false},
  };
  ASSERT_TRUE(install(list).ok());

  EXPECT_EQ(test::read_file(dir.path().join("links/a_x.dat")), "old a/x.dat");
  EXPECT_EQ(test::read_file(dir.path().join("links/b_x.dat")), "old b/x.dat");
  EXPECT_EQ(test::read_file(dir.path().join("links/c.bin")), "old c.bin");
  struct stat a, b;
  ASSERT_EQ(stat(game().join("a/x.dat").c_str(), &a), 0);
  ASSERT_EQ(stat(game().join("b/x.dat").c_str(), &b), 0);
  // The last entry of the group received the staged object itself, the first one a copy.
  EXPECT_EQ(b.st_ino, staged_st.st_ino);
  EXPECT_NE(a.st_ino, staged_st.st_ino);
  // Both carry the staged object's permission bits, not those of the files they replaced.
  EXPECT_EQ(a.st_mode & 07777, 0640u);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(test::read_file(game().join("a/x.dat")), "shared");
  EXPECT_EQ(test::read_file(game().join("b/x.dat")), "shared");
  EXPECT_EQ(test::read_file(game().join("c.bin")), "solo!");
}

TEST_F(GameInstallFixture, ThousandSmallFilesSendExactlyTwoMessages) {
  std::vector<FileEntry> list;
  for (int i = 0; i < 1000; ++i) {
    char hex[65];
    snprintf(hex, sizeof hex, "%064x", i);
    stage(hex, "x");
    list.push_back({test::numbered("Data/f", i), 1, hex, false});
  }
  ASSERT_TRUE(install(list).ok());
  std::vector<std::string> m = channel.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NE(m[0].find(R"("doneFiles":0,"totalFiles":1000)"), std::string::npos);
  EXPECT_NE(m[1].find(R"("doneFiles":1000,"totalFiles":1000,"file":"Data/f999")"),
            std::string::npos);
  EXPECT_EQ(cache.files.size(), 1000u);
}

TEST_F(GameInstallFixture, MessagesAtMostEvery150Milliseconds) {
  std::vector<FileEntry> list;
  for (int i = 0; i < 6; ++i) {
    std::string d = digest_of(static_cast<char>('a' + i));
    stage(d, "y");
    list.push_back({test::numbered("f", i), 1, d, false});
  }
  // Each reading of the clock advances it by 100 ms: one message per second entry.
  env.step_each_reading(std::chrono::milliseconds(100));
  ASSERT_TRUE(install(list).ok());
  std::vector<std::string> m = channel.messages();
  ASSERT_EQ(m.size(), 5u);  // first, after f1, f3, f5, final
  EXPECT_NE(m[1].find(R"("doneFiles":2)"), std::string::npos);
  EXPECT_NE(m[3].find(R"("doneFiles":6)"), std::string::npos);
  EXPECT_EQ(m[3].substr(m[3].find("\"doneBytes\"")), m[4].substr(m[4].find("\"doneBytes\"")));
}

TEST_F(GameInstallFixture, FailedSendsDoNotStopTheInstall) {
  stage(digest_of('1'), "one");
  channel.fail_sends = true;
  std::vector<FileEntry> list = {{"Data/one", 3, digest_of('1'), false}};
  ASSERT_TRUE(install(list).ok());
  EXPECT_EQ(test::read_file(game().join("Data/one")), "one");
  EXPECT_EQ(channel.messages().size(), 2u);
}

TEST_F(GameInstallFixture, ReadOnlyTargetIsReplaced) {
  test::make_dirs(game().join("Data"));
  test::write_file(game().join("Data/a.pak"), "old");
  ASSERT_EQ(chmod(game().join("Data/a.pak").c_str(), 0444), 0);
  stage(digest_of('c'), "new!");
  std::vector<FileEntry> list = {{"Data/a.pak", 4, digest_of('c'), false}};
  ASSERT_TRUE(install(list).ok());
  EXPECT_EQ(test::read_file(game().join("Data/a.pak")), "new!");
}

TEST(GameInstallPermissions, FolderRefusingTheRenameGivesInUseAfterAddingWriteBits) {
  test::TempDir dir;
  Path game = dir.path().join("game");
  std::string out = test::run_unprivileged(dir.path(), [&] {
    Path staging = game.join(".patch-tmp");
    Path target = game.join("Data/a.pak");
    test::make_dirs(game.join("Data"));
    test::make_dirs(staging);
    test::write_file(target, "old");
    test::write_file(staging.join(digest_of('d')), "new");
    chmod(target.c_str(), 0444);
    chmod(game.join("Data").c_str(), 0555);
    HashCache cache;
    test::RecordingChannel channel;
    std::vector<FileEntry> list = {{"Data/a.pak", 3, digest_of('d'), false}};
    test::FakeEnv env;
    UpdateResult r =
        install_phase(env, test::entry_refs(list), list, game, staging, cache, channel, nullptr);
    struct stat st;
    stat(target.c_str(), &st);
    char mode[16];
    snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    return (r.ok() ? std::string("ok") : r.error().text()) + "|" + mode + "|" +
           test::read_file(target).value_or("?") + "|" +
           std::to_string(stat_path(staging.join(digest_of('d'))).has_value()) + "|" +
           std::to_string(channel.messages().size());
  });
  // InUse; the target got write bits (0444 -> 0666) and kept its content; the staged object
  // stays for the next run; only the first message went out.
  EXPECT_EQ(out, "Data/a.pak is in use. Close the game, then retry.|666|old|1|1");
}

TEST_F(GameInstallFixture, CopiesAreNeverWrittenThroughANameSomeoneElsePlaced) {
  // A run that knew the copy file's name could make it a link to a file of its own choosing
  // (or another run could be writing its own copy under it): the copy is made under a name of
  // this install alone, created exclusively.
  stage(digest_of('a'), "shared");
  const Path outside = dir.path().join("outside.txt");
  test::write_file(outside, "theirs");
  const Path planted = staging().join(digest_of('a') + ".copy");
  ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
  std::vector<FileEntry> list = {
      {"a/x.dat", 6, digest_of('a'), false},
      {"b/x.dat", 6, digest_of('a'), false},
      {"c/x.dat", 6, digest_of('a'), false},
  };
  ASSERT_TRUE(install(list).ok());

  EXPECT_EQ(test::read_file(outside), "theirs");
  for (const char* p : {"a/x.dat", "b/x.dat", "c/x.dat"}) {
    EXPECT_EQ(test::read_file(game().join(p)), "shared") << p;
  }
  struct stat st;
  ASSERT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Nothing of this install is left beside the planted name.
  size_t names = 0;
  for (const auto& e : std::filesystem::directory_iterator(staging().bytes())) {
    (void)e;
    ++names;
  }
  EXPECT_EQ(names, 1u);
}

TEST_F(GameInstallFixture, ParentThatIsAFileStopsTheInstallWithIoAt) {
  test::make_dirs(game());
  test::write_file(game().join("Data"), "a file, not a folder");
  stage(digest_of('e'), "1");
  stage(digest_of('f'), "2");
  std::vector<FileEntry> list = {{"first", 1, digest_of('e'), false},
                                 {"Data/a.pak", 1, digest_of('f'), false}};
  UpdateResult r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "File error on Data/a.pak: File exists (os error 17)");
  // What was moved before the error stays, with its cache entry.
  EXPECT_EQ(test::read_file(game().join("first")), "1");
  EXPECT_EQ(cache.files.count("first"), 1u);
  EXPECT_EQ(cache.files.count("Data/a.pak"), 0u);
  // The first message only: a failed install sends no final one.
  EXPECT_EQ(channel.messages().size(), 1u);
}

TEST_F(GameInstallFixture, MissingStagedObjectIsAFileErrorNamingTheEntry) {
  test::make_dirs(staging());
  std::vector<FileEntry> list = {{"Data/gone.pak", 1, digest_of('9'), false}};
  UpdateResult r = install(list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "File error on Data/gone.pak: No such file or directory (os error 2)");
}

TEST_F(GameInstallFixture, RenameAcrossFileSystemsIsAFileErrorWithoutACopyFallback) {
  // Staging on a memory file system, the game folder on the test folder's one.
  char tmpl[] = "/dev/shm/nimbra-staging-XXXXXX";
  if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
  Path other(tmpl);
  struct stat a, b;
  test::make_dirs(game().join("Data"));
  ASSERT_EQ(stat(other.c_str(), &a), 0);
  ASSERT_EQ(stat(game().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    rmdir(tmpl);
    GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  }
  test::write_file(other.join(digest_of('7')), "new");
  test::write_file(game().join("Data/a.pak"), "old");
  std::vector<FileEntry> list = {{"Data/a.pak", 3, digest_of('7'), false}};
  UpdateResult r = install(list, other);
  bool staged_kept = stat_path(other.join(digest_of('7'))).has_value();
  (void)remove_all(other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "File error on Data/a.pak: Invalid cross-device link (os error 18)");
  EXPECT_EQ(test::read_file(game().join("Data/a.pak")), "old");
  EXPECT_TRUE(staged_kept);
  EXPECT_TRUE(cache.files.empty());
}

TEST(MoveIntoPlace, ErrorsAreClassified) {
  test::TempDir dir;
  Path src = dir.path().join("src");
  test::write_file(src, "x");
  // Renaming a file over a non-empty folder fails with something other than permission.
  test::make_dirs(dir.path().join("target/inner"));
  UpdateResult r = move_into_place(src, dir.path().join("target"), "t");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(UpdateError::Kind::Io)) << r.error().text();

  EXPECT_TRUE(classify_move_error("p", IoError::from_errno(EACCES)).is(UpdateError::Kind::InUse));
  EXPECT_TRUE(classify_move_error("p", IoError::from_errno(EPERM)).is(UpdateError::Kind::InUse));
  EXPECT_EQ(classify_move_error("p", IoError::from_errno(EXDEV)).text(),
            "File error: Invalid cross-device link (os error 18)");
}

TEST(RestoreExecBits, AddsExecuteOnlyWhereListedAndPresent) {
  test::TempDir dir;
  struct Case {
    const char* name;
    mode_t before;
    bool exec;
    mode_t after;
  } cases[] = {
      {"a", 0644, true, 0755},  {"b", 0700, true, 0755},  {"c", 0711, true, 0711},
      {"d", 0644, false, 0644}, {"e", 0755, false, 0755},
  };
  std::vector<FileEntry> list;
  for (const Case& c : cases) {
    Path p = dir.path().join(c.name);
    test::write_file(p, "");
    ASSERT_EQ(chmod(p.c_str(), c.before), 0);
    list.push_back({c.name, 0, digest_of('0'), c.exec});
  }
  list.push_back({"missing", 0, digest_of('0'), true});
  test::make_dirs(dir.path().join("folder"));
  list.push_back({"folder", 0, digest_of('0'), true});
  ASSERT_TRUE(restore_exec_bits(list, dir.path()).ok());
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(stat(dir.path().join(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
  }
  EXPECT_FALSE(stat_path(dir.path().join("missing")).has_value());
}

TEST(RestoreExecBits, ALinkInAFilesPlaceIsNeverFollowed) {
  test::TempDir dir;
  test::make_dirs(dir.path().join("game"));
  const Path outside = dir.path().join("outside-tool");
  test::write_file(outside, "#!/bin/sh\n");
  ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
  ASSERT_EQ(symlink(outside.c_str(), dir.path().join("game/tool").c_str()), 0);
  std::vector<FileEntry> list = {{"tool", 10, digest_of('0'), true}};
  ASSERT_TRUE(restore_exec_bits(list, dir.path().join("game")).ok());
  struct stat st;
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(RestoreExecBits, ASharedFilesPrivateCopyIsMadeInTheStagingFolderWhateverItsNameLength) {
  // The longest names a folder can hold, and one in a subfolder of its own.
  const std::string names[] = {"tool", std::string(233, 't'), std::string(255, 't'),
                               "bin/" + std::string(255, 'u')};
  std::set<size_t> staged_name_lengths;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    test::TempDir dir;
    const Path game = dir.path().join("game");
    const Path staging = game.join(".patch-tmp");
    const Path outside = dir.path().join("outside");
    const Path target = game.join(name);
    const std::string content = "#!/bin/sh\necho the game's tool\n";
    test::make_dirs(outside);
    test::make_dirs(*target.parent());
    test::make_dirs(staging);  // as an install leaves it
    test::write_file(outside.join("tool"), content);
    ASSERT_EQ(chmod(outside.join("tool").c_str(), 0644), 0);
    ASSERT_EQ(link(outside.join("tool").c_str(), target.c_str()), 0);
    const auto outside_before = test::tree_snapshot(outside);
    test::FolderWatch in_game(game), in_folder(*target.parent()), in_staging(staging);

    std::vector<FileEntry> list = {{name, content.size(), digest_of('0'), true}};
    UpdateResult r = restore_exec_bits(list, game);
    ASSERT_TRUE(r.ok()) << r.error().text();

    // Nothing of the copy's is ever made beside the file: a kill could leave it there for good.
    EXPECT_EQ(in_game.take_created_names(), std::vector<std::string>{});
    EXPECT_EQ(in_folder.take_created_names(), std::vector<std::string>{});
    for (const std::string& made : in_staging.take_created_names()) {
      staged_name_lengths.insert(made.size());
    }
    std::map<std::string, std::string> expected = {{name, test::file_entry(content, "0755")},
                                                   {".patch-tmp", "dir"}};
    if (name.starts_with("bin/")) expected["bin"] = "dir";
    EXPECT_EQ(test::tree_snapshot(game), expected);
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);
  }
  EXPECT_EQ(staged_name_lengths.size(), 1u) << "the copy's name grows with the file's";
}

TEST(RestoreExecBits, UnsafePathIsRefused) {
  test::TempDir dir;
  std::vector<FileEntry> list = {{"../escape", 0, digest_of('0'), true}};
  UpdateResult r = restore_exec_bits(list, dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "The patch list has an unsafe path: ../escape");
}

}  // namespace
}  // namespace nimbra
