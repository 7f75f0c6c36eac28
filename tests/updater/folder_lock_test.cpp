/*
 * Tests FolderLock::take as seen from another process. A taken lock stops another process from
 * locking the same folder, whether that process names the folder directly or through a symlink.
 * Two takes in this process share one hold, and the folder stays locked until both are released. A
 * lock held by another process is refused with held_elsewhere set, and the folder is free again
 * once that process is killed. A path that cannot be opened as a folder gives an error with
 * held_elsewhere false.
 */
#include "updater/folder_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "support/foreign_lock.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

TEST(FolderLock, ExcludesOtherProcessesUntilTheLastHolderOfThisOneLetsGo) {
  test::TempDir tmp;
  const Path game = tmp / "game";
  test::make_dirs(game);
  // The alias is a symlink to the same folder, so the later checks show the lock belongs to the
  // folder, not to the path text.
  ASSERT_EQ(::symlink(game.c_str(), (tmp / "alias").c_str()), 0);
  ASSERT_TRUE(test::another_process_can_lock(game));

  // An optional lets the lock outlive the block holding the take result and be released at a
  // chosen point by reset.
  std::optional<FolderLock> first;
  {
    auto taken = FolderLock::take(game);
    ASSERT_TRUE(taken.ok()) << taken.error().error.text();
    first.emplace(std::move(taken).value());
  }
  EXPECT_FALSE(test::another_process_can_lock(game));
  EXPECT_FALSE(test::another_process_can_lock(tmp / "alias"));

  // This process's runs are ordered by its run lock: a second take, through another path to the
  // same folder, shares the hold.
  std::optional<FolderLock> second;
  {
    auto taken = FolderLock::take(tmp / "alias");
    ASSERT_TRUE(taken.ok()) << taken.error().error.text();
    second.emplace(std::move(taken).value());
  }
  first.reset();
  // Only the first holder is gone here; the second take still holds the folder.
  EXPECT_FALSE(test::another_process_can_lock(game)) << "released with a holder left";
  second.reset();
  EXPECT_TRUE(test::another_process_can_lock(game));
}

TEST(FolderLock, RefusedAtOnceWhileAnotherProcessHoldsItAndFreeOnceThatProcessIsKilled) {
  test::TempDir tmp;
  const Path game = tmp / "game";
  test::make_dirs(game);
  test::ForeignLock other(game);

  // With a trailing slash the path still names the same folder, so it is refused the same way.
  for (const Path& path : {game, Path(game.bytes() + "/")}) {
    auto refused = FolderLock::take(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().held_elsewhere);
  }

  other.kill();  // SIGKILL: nothing of the holder gets to clean up
  // No wait or retry comes before this take: the kill alone frees the folder.
  auto taken = FolderLock::take(game);
  ASSERT_TRUE(taken.ok()) << taken.error().error.text();
  EXPECT_FALSE(test::another_process_can_lock(game));
}

TEST(FolderLock, AFolderThatCannotBeOpenedIsAnErrorNotAHolder) {
  test::TempDir tmp;
  test::write_file(tmp / "file", "not a folder");
  struct Case {
    Path path;
    const char* text;
  } cases[] = {
      {tmp / "missing", "No such file or directory (os error 2)"},
      {tmp / "file", "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    auto refused = FolderLock::take(c.path);
    ASSERT_FALSE(refused.ok()) << c.path.bytes();
    EXPECT_FALSE(refused.error().held_elsewhere);
    EXPECT_EQ(refused.error().error.text(), c.text);
  }
}

}  // namespace
}  // namespace nimbra
