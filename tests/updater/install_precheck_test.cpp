/*
 * Tests check_same_file_system, which refuses an install when a folder the install would rename
 * files into lies on another file system than the staging folder. Each test builds a game folder
 * in a temporary directory and gets a second file system through test::OtherFileSystem, skipping
 * when none can be had. An expected refusal names the list entry and the folder that was judged.
 * An empty expectation means the check passes.
 */
#include "updater/install_precheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/entry_refs.h"
#include "support/other_file_system.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

// Builds a list with size 1, a 64-character digest and exec false for each path. Only the paths
// matter to this check.
std::vector<FileEntry> entries(std::initializer_list<const char*> paths) {
  std::vector<FileEntry> out;
  for (const char* p : paths) out.push_back(FileEntry{p, 1, std::string(64, 'a'), false});
  return out;
}

TEST(SameFileSystem, EachTargetFolderIsJudgedWhereTheInstallWillRenameIntoIt) {
  test::TempDir tmp;
  const Path game = tmp / "game";
  test::make_dirs(game.join("Local"));
  // A regular file named "file" stands where the last case needs a folder for "file/a.pak". The
  // check passes it, so any failure there comes later from the install.
  test::write_file(game.join("file"), "a file where a folder is listed");
  test::OtherFileSystem other(tmp / "other");
  if (!other.path()) GTEST_SKIP() << "no second file system here: " << other.why_not();
  test::make_dirs(other.path()->join("sub"));
  // Data is a symbolic link into the other file system, so anything under game/Data is judged by
  // where the link leads rather than by the game folder's own disk.
  ASSERT_EQ(::symlink(other.path()->c_str(), game.join("Data").c_str()), 0);
  const Path staging = game.join(".patch-tmp");
  // The common tail of every refusal text. Each case puts "File error on <entry>: <folder>" in
  // front of it.
  const std::string why = " is on another file system than the staging folder " + staging.bytes() +
                          ", and the install moves files by renaming them, which cannot cross "
                          "file systems";

  struct Case {
    const char* name;
    std::vector<FileEntry> list;
    std::string answer;  // "" when the install can go ahead
  } cases[] = {
      {"folders yet to be made on the game folder's disk",
       entries({"QuorinMain", "Local/x/y/z.pak", "New/a.pak"}), ""},
      {"a folder under the link, made or existing: the first such entry is named",
       entries({"Local/a", "Data/sub/deeper/a.pak", "Data/b.pak"}),
       "File error on Data/sub/deeper/a.pak: " + game.join("Data/sub").bytes() + why},
      {"the link itself as the folder", entries({"Data/b.pak"}),
       "File error on Data/b.pak: " + game.join("Data").bytes() + why},
      {"a regular file where a folder is needed is left to the install", entries({"file/a.pak"}),
       ""},
  };
  // In the second case the refusal names Data/sub, which exists, although the entry needs
  // Data/sub/deeper, which does not yet exist. Data/b.pak comes after it in the list and is never
  // named, because the first refusal ends the check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_same_file_system(game, staging, test::entry_refs(c.list));
    if (c.answer.empty()) {
      // gtest builds the streamed message only when the expectation fails, so error() is read only
      // from a failed result.
      EXPECT_TRUE(checked.ok()) << checked.error().text();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text(), c.answer);
    }
  }
}

// Here the staging folder is itself the mount point of the other file system. Even an entry placed
// directly in the game folder is refused, and the error names the game folder.
TEST(SameFileSystem, AStagingFolderMountedElsewhereRefusesEveryTarget) {
  test::TempDir tmp;
  const Path game = tmp / "game";
  test::OtherFileSystem staging(game.join(".patch-tmp"));
  // The test needs the mount exactly at game/.patch-tmp. If OtherFileSystem could not mount there,
  // or landed somewhere else, the test is skipped.
  if (!staging.path() || !(*staging.path() == game.join(".patch-tmp"))) {
    GTEST_SKIP() << "no file system can be mounted here: " << staging.why_not();
  }
  auto checked =
      check_same_file_system(game, *staging.path(), test::entry_refs(entries({"QuorinMain"})));
  ASSERT_FALSE(checked.ok());
  EXPECT_TRUE(checked.error().text().starts_with("File error on QuorinMain: " + game.bytes() +
                                                 " is on another file system"))
      << checked.error().text();

  // A link of the staging folder's name is replaced by a real folder in the game folder: only
  // the game folder's own disk counts then.
  test::TempDir tmp2;
  const Path game2 = tmp2 / "game";
  test::make_dirs(game2);
  // The link has the staging folder's name but points at the mounted file system. The check still
  // passes, which shows the link's target is not what is compared.
  ASSERT_EQ(::symlink(staging.path()->c_str(), game2.join(".patch-tmp").c_str()), 0);
  auto linked = check_same_file_system(game2, game2.join(".patch-tmp"),
                                       test::entry_refs(entries({"QuorinMain"})));
  EXPECT_TRUE(linked.ok()) << linked.error().text();
}

}  // namespace
}  // namespace nimbra
