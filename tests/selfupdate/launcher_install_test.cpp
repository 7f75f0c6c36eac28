#include "selfupdate/launcher_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/foreign_lock.h"
#include "support/temp_dir.h"

extern char** environ;

namespace nimbra {
namespace {

constexpr const char* kReplacedVariable = "NIMBRA_TEST_REPLACED_SELF";

std::vector<std::string> names_in(const Path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The one name in `dir` that `before` (sorted) lacks: the file that a StagedFile just created.
std::string added_name(const Path& dir, const std::vector<std::string>& before) {
  std::vector<std::string> added;
  const std::vector<std::string> now = names_in(dir);
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  EXPECT_EQ(added.size(), 1u) << "names added beside the target";
  return added.empty() ? std::string() : added.front();
}

std::string own_executable_path() {
  char own[4096] = {0};
  EXPECT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  return own;
}

// `APPIMAGE` names the target only for a launcher that runs from inside `APPDIR`: any program an
// AppImage starts inherits both, and they then name another program's file.
TEST(LauncherInstall, TheAppImageCountsOnlyWhenTheLauncherRunsInsideAppDir) {
  test::TempDir dir;
  const Path own(own_executable_path());
  const std::string own_folder = own.parent().value().bytes();
  const Path appimage = dir / "Nimbra.AppImage";
  test::write_file(appimage, "appimage");
  ASSERT_EQ(::symlink(appimage.c_str(), (dir / "linked.AppImage").c_str()), 0);
  // A link to the executable's folder is that folder, as a mount point reached by a link is.
  ASSERT_EQ(::symlink(own_folder.c_str(), (dir / "appdir-link").c_str()), 0);
  struct Case {
    const char* what;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    Path want;
  };
  const Case cases[] = {
      {"no APPDIR: another AppImage's variable", appimage.bytes(), std::nullopt, own},
      {"an empty APPDIR", appimage.bytes(), "", own},
      {"APPDIR elsewhere", appimage.bytes(), dir.path().bytes(), own},
      {"APPDIR that does not exist", appimage.bytes(), own_folder + "-none", own},
      {"the launcher runs inside APPDIR", appimage.bytes(), own_folder, appimage},
      {"APPDIR through a link", appimage.bytes(), (dir / "appdir-link").bytes(), appimage},
      {"an APPIMAGE link names its file", (dir / "linked.AppImage").bytes(), own_folder, appimage},
      {"an empty APPIMAGE", "", own_folder, own},
      {"no APPIMAGE", std::nullopt, own_folder, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv appimage_env("APPIMAGE", c.appimage);
    test::ScopedEnv appdir_env("APPDIR", c.appdir);
    auto target = launcher_install_target();
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, c.want);
    EXPECT_EQ(launcher_restart_executable(), c.want);
  }
  test::ScopedEnv missing("APPIMAGE", (dir / "gone.AppImage").bytes());
  test::ScopedEnv appdir_env("APPDIR", own_folder);
  auto target = launcher_install_target();
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(),
            "the launcher's file cannot be found: " + (dir / "gone.AppImage").display() +
                ": No such file or directory (os error 2)");
}

// One rule for links: the file a link finally names is replaced, the link stays a link.
TEST(LauncherInstall, ALinkStaysAndTheFileItNamesIsReplaced) {
  test::TempDir dir;
  test::make_dirs(dir / "opt");
  test::make_dirs(dir / "bin");
  const Path file = dir / "opt/Nimbra.AppImage";
  test::write_file(file, "old");
  ASSERT_EQ(::symlink("../opt/Nimbra.AppImage", (dir / "bin/nimbra").c_str()), 0);
  test::ScopedEnv appimage_env("APPIMAGE", (dir / "bin/nimbra").bytes());
  test::ScopedEnv appdir_env("APPDIR", Path(own_executable_path()).parent().value().bytes());
  auto target = launcher_install_target();
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(*target, file);
  auto staged = StagedFile::create(*target);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->append("new"));
  ASSERT_TRUE(staged->commit());
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "bin/nimbra").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::read_file(dir / "bin/nimbra"), "new");
  EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"Nimbra.AppImage"});
  EXPECT_EQ(names_in(dir / "bin"), std::vector<std::string>{"nimbra"});
}

// Where the rename would be refused, the install fails before it downloads, with the text the
// rename would have given.
TEST(LauncherInstall, AReplaceThatCannotSucceedFailsEarly) {
  test::TempDir owned;  // the unprivileged user's
  test::TempDir sticky;
  ::chmod(sticky.path().c_str(), 01777);
  const Path others = sticky / "others-launcher";
  test::write_file(others, "root's");
  ::chmod(others.c_str(), 0777);  // writable by all: the sticky bit still forbids the rename
  const Path mine = sticky / "my-launcher";
  test::write_file(mine, "mine");
  ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
  test::TempDir closed;
  ::chmod(closed.path().c_str(), 0755);
  const Path unwritable = closed / "launcher";
  test::write_file(unwritable, "old");
  test::make_dirs(owned / "folder");
  struct Case {
    const char* what;
    Path target;
    std::string want;
  };
  const Case cases[] = {
      {"another user's file in a sticky folder", others,
       "cannot replace " + others.display() + ": Operation not permitted (os error 1)"},
      {"own file in a sticky folder", mine, "ok"},
      {"a folder without write permission", unwritable,
       "cannot write beside " + unwritable.display() + ": Permission denied (os error 13)"},
      {"a folder in place of the file", owned / "folder",
       "the launcher's file is no regular file: " + (owned / "folder").display()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result = test::run_unprivileged(owned.path(), [&] {
      auto ok = check_replaceable(c.target);
      return ok ? std::string("ok") : ok.error();
    });
    EXPECT_EQ(result, c.want);
    // The early answer agrees with what the replace itself does.
    std::string replaced = test::run_unprivileged(owned.path(), [&] {
      auto staged = StagedFile::create(c.target);
      if (!staged) return staged.error();
      auto ok = staged->commit();
      return ok ? std::string("ok") : ok.error();
    });
    if (c.want == "ok" || c.want.starts_with("cannot ")) {
      EXPECT_EQ(replaced, c.want);
    }
  }
  EXPECT_EQ(test::read_file(others), "root's");
  EXPECT_EQ(test::read_file(unwritable), "old");
}

TEST(LauncherInstall, FreeSpaceIsCheckedAgainstTheSignedSize) {
  test::TempDir dir;
  Path target = dir / "launcher";
  test::write_file(target, "old");
  EXPECT_TRUE(check_free_space(target, 1));
  auto refused = check_free_space(target, UINT64_MAX / 2);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("not enough free space beside " + target.display() +
                                          ": " + std::to_string(UINT64_MAX / 2) +
                                          " bytes needed, "))
      << refused.error();
}

// Runs in a copy of this test program whose file it replaces while it runs, as an install does:
// the restart must then name the path, where the new file is, not the old, unlinked one.
TEST(LauncherInstall, ChildSideOfARestartAfterReplacement) {
  const char* report = std::getenv(kReplacedVariable);
  if (report == nullptr) GTEST_SKIP() << "runs only as the child of RestartNamesTheNewFile";
  char own[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  std::string path = own;
  test::write_file(Path(path + ".next"), "replacement");
  ASSERT_EQ(::rename((path + ".next").c_str(), path.c_str()), 0);
  char after[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", after, sizeof after - 1), 0);
  std::ofstream(report) << after << "\n" << launcher_restart_executable().bytes() << "\n";
}

TEST(LauncherInstall, RestartNamesTheNewFile) {
  if (std::getenv(kReplacedVariable)) GTEST_SKIP();
  test::TempDir dir;
  Path copy = dir / "launcher-copy";
  std::string self = test::read_file(Path("/proc/self/exe")).value();
  test::write_file(copy, self);
  ::chmod(copy.c_str(), 0755);
  Path report = dir / "report";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("APPIMAGE=")) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kReplacedVariable) + "=" + report.bytes());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = copy.bytes();
  std::string arg1 = "--gtest_filter=LauncherInstall.ChildSideOfARestartAfterReplacement";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, copy.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The link names the unlinked file; the restart names the path, which holds the new file.
  EXPECT_EQ(test::read_file(report), copy.bytes() + " (deleted)\n" + copy.bytes() + "\n");
  EXPECT_EQ(test::read_file(copy), "replacement");
}

TEST(LauncherInstall, CommitReplacesWholeAndAnUncommittedFileLeavesNoTrace) {
  test::TempDir dir;
  Path target = dir / "launcher";
  test::write_file(target, "old");
  ::chmod(target.c_str(), 0700);
  {
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->append("new "));
    EXPECT_EQ(test::read_file(target), "old");  // untouched until the commit
    // Dropped without a commit: the staging file goes, the target stays.
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher"});
  auto staged = StagedFile::create(target);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->append("new "));
  ASSERT_TRUE(staged->append("launcher"));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(target), "new launcher");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher"});
}

TEST(LauncherInstall, AFolderWithoutWritePermissionRefusesAndKeepsTheOldFile) {
  test::TempDir owned;  // the unprivileged user's; the target's folder is not
  test::TempDir dir;
  Path target = dir / "launcher";
  test::write_file(target, "old");
  ::chmod(dir.path().c_str(), 0755);
  std::string error = test::run_unprivileged(owned.path(), [&] {
    auto staged = StagedFile::create(target);
    return staged ? std::string("created") : staged.error();
  });
  EXPECT_EQ(error, "cannot write beside " + target.display() + ": Permission denied (os error 13)");
  EXPECT_EQ(test::read_file(target), "old");
}

TEST(LauncherInstall, LeftoversOfAKilledInstallAreRemovedAndNothingElse) {
  test::TempDir dir;
  Path target = dir / "launcher";
  test::write_file(target, "old");
  test::write_file(dir / ".launcher.update-0123456789ab", "half");
  test::write_file(dir / ".launcher.update-", "not a staging name");
  test::write_file(dir / ".launcher.update-0123456789AB", "not a staging name");
  test::write_file(dir / ".launcher.update-0123456789abc", "not a staging name");
  test::write_file(dir / ".launcher.update-0123456789a", "not a staging name");
  test::write_file(dir / ".launcher.update-0123456789ab.bak", "not a staging name");
  test::write_file(dir / ".other.update-0123456789ab", "another program's");
  test::write_file(dir / "launcher.update-x", "not ours");
  test::make_dirs(dir / ".launcher.update-aaaaaaaaaaaa");
  test::write_file(dir / "kept", "a link's file");
  ASSERT_EQ(::symlink("kept", (dir / ".launcher.update-bbbbbbbbbbbb").c_str()), 0);
  remove_leftover_staging_files(target);
  EXPECT_EQ(
      names_in(dir.path()),
      (std::vector<std::string>{".launcher.update-", ".launcher.update-0123456789AB",
                                ".launcher.update-0123456789a", ".launcher.update-0123456789ab.bak",
                                ".launcher.update-0123456789abc", ".launcher.update-aaaaaaaaaaaa",
                                ".launcher.update-bbbbbbbbbbbb", ".other.update-0123456789ab",
                                "kept", "launcher", "launcher.update-x"}));
  EXPECT_EQ(test::read_file(dir / "kept"), "a link's file");
  // What an install itself stages is a staging name.
  const std::vector<std::string> before = names_in(dir.path());
  auto staged = StagedFile::create(target);
  ASSERT_TRUE(staged);
  EXPECT_TRUE(is_staging_name(added_name(dir.path(), before), "launcher"));
}

// Two launchers run side by side when no session bus keeps them to one: the second start's
// clean-up must leave the file of the first one's running install, and of any other holder, and
// still remove what a killed install left.
TEST(LauncherInstall, TheCleanUpLeavesHeldStagingFilesAndRemovesTheRest) {
  test::TempDir dir;
  const Path target = dir / "launcher";
  test::write_file(target, "old");
  auto staged = StagedFile::create(target);  // a running install's file
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->append("new launcher"));
  const std::string staged_name = added_name(dir.path(), {"launcher"});
  EXPECT_FALSE(test::another_process_can_lock(dir / staged_name)) << "the writer holds no lock";
  const Path held = dir / ".launcher.update-0123456789ab";
  test::write_file(held, "another process's install");
  test::ForeignLock holder(held);
  test::write_file(dir / ".launcher.update-abcdefabcdef", "a killed install's");

  remove_leftover_staging_files(target);
  std::vector<std::string> want{".launcher.update-0123456789ab", staged_name, "launcher"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(dir.path()), want);
  EXPECT_EQ(test::read_file(held), "another process's install");
  // The install goes on to the end.
  auto committed = staged->commit();
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(test::read_file(target), "new launcher");

  // Once its holder is gone, a held file is a leftover like any other.
  holder.kill();
  remove_leftover_staging_files(target);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"launcher"});
}

// A staging file that something else removed is reported as such, and nothing is installed:
// least of all another file that now stands under its name, whose bytes were never verified.
TEST(LauncherInstall, ACommitWhoseStagingFileWasTakenSaysSoAndInstallsNothing) {
  struct Case {
    const char* what;
    bool replaced;  // another file put under the staging name after the removal
  };
  const Case cases[] = {{"removed", false}, {"removed and replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const Path target = dir / "launcher";
    test::write_file(target, "old");
    Path path;
    {
      auto staged = StagedFile::create(target);
      ASSERT_TRUE(staged) << staged.error();
      ASSERT_TRUE(staged->append("verified"));
      path = dir / added_name(dir.path(), {"launcher"});
      ASSERT_EQ(::unlink(path.c_str()), 0);
      if (c.replaced) test::write_file(path, "unverified");
      auto committed = staged->commit();
      ASSERT_FALSE(committed);
      EXPECT_EQ(
          committed.error(),
          "the staging file was removed by another program before the install: " + path.display());
      EXPECT_EQ(test::read_file(target), "old");
    }
    // What stands under the name is not this install's to remove.
    std::vector<std::string> want{"launcher"};
    if (c.replaced) want.insert(want.begin(), path.file_name().value());
    EXPECT_EQ(names_in(dir.path()), want);
  }
}

// The check that writer and clean-up share: a lock counts only while the name still names the
// locked file, so neither ever removes or keeps a name on the strength of another file's lock.
TEST(LauncherInstall, ALockCountsOnlyWhileTheNameStillNamesTheLockedFile) {
  enum class Change { kNone, kHeldElsewhere, kRemoved, kReplaced, kMadeALink };
  struct Case {
    const char* what;
    Change change;
    bool want;
  };
  const Case cases[] = {
      {"a file nobody else holds", Change::kNone, true},
      {"a file another process holds", Change::kHeldElsewhere, false},
      {"its name removed after the open", Change::kRemoved, false},
      {"its name given to another file", Change::kReplaced, false},
      {"its name now a link to it", Change::kMadeALink, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const Path path = dir / ".launcher.update-0123456789ab";
    test::write_file(path, "staged");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::optional<test::ForeignLock> holder;
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kHeldElsewhere:
        holder.emplace(path);
        break;
      case Change::kRemoved:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
      case Change::kReplaced:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        test::write_file(path, "another");
        break;
      case Change::kMadeALink:
        ASSERT_EQ(::rename(path.c_str(), (dir / "moved").c_str()), 0);
        ASSERT_EQ(::symlink("moved", path.c_str()), 0);
        break;
    }
    EXPECT_EQ(lock_if_still_named(fd, AT_FDCWD, path.c_str()), c.want);
    if (c.want) {
      EXPECT_FALSE(test::another_process_can_lock(path)) << "no lock was taken";
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace nimbra
