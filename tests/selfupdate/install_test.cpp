/*
 * Checks how the launcher finds the file that it installs over, and how that file is replaced.
 * `APPIMAGE` names the target when it is set and not empty; otherwise the running executable does.
 * A spawned copy of this test program replaces its own file while it runs, to show that the
 * restart names the path and not the unlinked file. `StagedFile` writes the new bytes beside the
 * target and changes the target only on commit, and the clean-up removes only staging names that
 * belong to this target.
 */
#include "selfupdate/install.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/child_process.h"
#include "support/temp_dir.h"

// The child is given this environment, minus `APPIMAGE` and plus the report variable.
extern char** environ;

namespace nimbra {
namespace {

// In the child, this variable marks the child role and also names the file the child writes its
// report to.
constexpr const char* kReplacedVariable = "NIMBRA_TEST_REPLACED_SELF";

// Sorting makes the comparisons independent of the order in which readdir returns entries.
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

TEST(LauncherInstall, TheTargetIsTheAppImageOrTheRunningExecutable) {
  {
    test::ScopedEnv appimage("APPIMAGE", "/opt/Nimbra.AppImage");
    EXPECT_EQ(launcher_install_target().value(), Path("/opt/Nimbra.AppImage"));
    EXPECT_EQ(launcher_restart_executable(), Path("/opt/Nimbra.AppImage"));
  }
  test::ScopedEnv empty("APPIMAGE", "");
  // readlink writes no terminating NUL; the zeroed buffer and the `sizeof own - 1` limit leave one
  // in place.
  char own[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  EXPECT_EQ(launcher_install_target().value(), Path(own));
}

// Runs in a copy of this test program whose file it replaces while it runs, as an install does:
// the restart must then name the path, where the new file is, not the old, unlinked one.
TEST(LauncherInstall, ChildSideOfARestartAfterReplacement) {
  const char* report = std::getenv(kReplacedVariable);
  if (report == nullptr) GTEST_SKIP() << "runs only as the child of RestartNamesTheNewFile";
  char own[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", own, sizeof own - 1), 0);
  std::string path = own;
  // Renaming over the path swaps the directory entry but keeps the running image, so
  // `/proc/self/exe` then reads "<path> (deleted)".
  test::write_file(Path(path + ".next"), "replacement");
  ASSERT_EQ(::rename((path + ".next").c_str(), path.c_str()), 0);
  char after[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", after, sizeof after - 1), 0);
  std::ofstream(report) << after << "\n" << launcher_restart_executable().bytes() << "\n";
}

TEST(LauncherInstall, RestartNamesTheNewFile) {
  // The parent side is skipped inside the child, so the child never spawns a further copy of
  // itself.
  if (std::getenv(kReplacedVariable)) GTEST_SKIP();
  test::TempDir dir;
  Path copy = dir / "launcher-copy";
  std::string self = test::read_file(Path("/proc/self/exe")).value();
  test::write_file(copy, self);
  ::chmod(copy.c_str(), 0755);
  Path report = dir / "report";
  std::vector<std::string> env_text;
  // `APPIMAGE` is dropped so that the child takes its restart path from its own executable.
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("APPIMAGE=")) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kReplacedVariable) + "=" + report.bytes());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = copy.bytes();
  // The filter makes the child run only its own side of the test.
  std::string arg1 = "--gtest_filter=LauncherInstall.ChildSideOfARestartAfterReplacement";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, copy.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child exits 0 only if its test passed, so its report can be trusted.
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
  // After the drop without a commit, only the target is left, with no staging file beside it.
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

// The target's folder is 0755 and owned by a different user, so the unprivileged user cannot
// create a staging file in it.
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
  // The error names the target and includes the OS text and errno 13.
  EXPECT_EQ(error, "cannot write beside " + target.display() + ": Permission denied (os error 13)");
  EXPECT_EQ(test::read_file(target), "old");
}

// Names with the target's dotted `.launcher.update-` prefix are removed, including the one with an
// empty suffix. Another program's prefix and the name without the leading dot are kept.
TEST(LauncherInstall, LeftoversOfAKilledInstallAreRemovedAndNothingElse) {
  test::TempDir dir;
  Path target = dir / "launcher";
  test::write_file(target, "old");
  test::write_file(dir / ".launcher.update-0123456789ab", "half");
  test::write_file(dir / ".launcher.update-", "half");
  test::write_file(dir / ".other.update-0123456789ab", "another program's");
  test::write_file(dir / "launcher.update-x", "not ours");
  remove_leftover_staging_files(target);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".other.update-0123456789ab",
                                                            "launcher", "launcher.update-x"}));
}

}  // namespace
}  // namespace nimbra
