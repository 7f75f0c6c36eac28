/*
 * Tests the file helpers against real files planted in a fresh temporary folder per test or per
 * case: bounded whole-file reads, the FileOut writer, replacing a file through a temporary name,
 * the executable-bit helpers with and without following links, and path status and free space.
 * Each case plants regular files, symbolic and hard links, FIFOs or folders with plain POSIX
 * calls. It then checks both the returned value or error text and what the folders hold
 * afterwards. Support guards report whether a call blocked on a FIFO, and a file-size limit makes
 * a write fail partway; that limit must be lifted before later steps write.
 */
#include "common/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "support/fifo_guard.h"
#include "support/file_size_limit.h"
#include "support/numbered.h"
#include "support/planted_names.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace nimbra {
namespace {

using test::TempDir;

// A bound that none of the files of the tests below comes near.
constexpr uint64_t kNoBound = uint64_t{1} << 30;

// The sizes sit on both sides of 65536 and of its double, with 0, a single byte and an uneven
// 300001. A read that goes piece by piece is thus checked at every boundary and at a partial last
// piece.
TEST(ReadWholeFile, EverySizeAroundItsReadPieces) {
  TempDir dir;
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 300001u}) {
    std::string content(size, '\0');
    // A repeating pattern of 23 letters makes a lost, repeated or shifted piece show as a
    // mismatch; for example i = 24 gives 24 % 23 = 1, the byte 'b'.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    const Path p = dir.path().join(test::numbered("f", size));
    test::write_file(p, content);
    auto read = read_whole_file(p, kNoBound);
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(*read, content) << size;
  }
}

TEST(ReadWholeFile, FileWhoseStatusGivesNoSizeIsReadToItsEnd) {
  // /proc files report size 0 yet have content.
  const std::string expected = test::read_file(Path("/proc/self/mountinfo")).value_or("");
  // The test's own reader must return something, or an empty expectation would match a read that
  // wrongly stops at the reported size of 0.
  ASSERT_FALSE(expected.empty());
  auto read = read_whole_file(Path("/proc/self/mountinfo"), kNoBound);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, expected);
}

TEST(ReadWholeFile, MissingFileIsNotFound) {
  TempDir dir;
  auto read = read_whole_file(dir.path().join("none"), kNoBound);
  ASSERT_FALSE(read);
  // The error is compared by its text against the one ENOENT gives, so both the kind and the
  // wording must match.
  EXPECT_EQ(read.error().text(), IoError::from_errno(ENOENT).text());
}

TEST(ReadWholeFile, OnlyARegularFileWithinTheBoundIsRead) {
  const std::string too_large = IoError::from_errno(EFBIG).text();
  const std::string not_a_file = "not a regular file";
  // Each row plants something at a path and gives the bound and the expected answer; a row with no
  // plant function reads the path named by the row itself.
  struct Row {
    const char* name;
    void (*plant)(const Path& at);
    uint64_t bound;
    std::string answer;  // "read <n> bytes" or the error's text
  } rows[] = {
      {"a file at the bound", [](const Path& at) { test::write_file(at, std::string(1000, 'x')); },
       1000, "read 1000 bytes"},
      {"a file one byte beyond it",
       [](const Path& at) { test::write_file(at, std::string(1001, 'x')); }, 1000, too_large},
      {"an empty file, bound 0", [](const Path& at) { test::write_file(at, ""); }, 0,
       "read 0 bytes"},
      {"one byte, bound 0", [](const Path& at) { test::write_file(at, "x"); }, 0, too_large},
      // The bound holds for the bytes read, not only for the size the status gives.
      {"a file whose status gives no size, beyond the bound",
       [](const Path& at) { ASSERT_EQ(symlink("/proc/self/mountinfo", at.c_str()), 0); }, 16,
       too_large},
      {"a link to a file within the bound",
       [](const Path& at) {
         // The link's target is a sibling whose name adds ".real", so it is removed along with the
         // temporary folder.
         test::write_file(Path(at.bytes() + ".real"), "abc");
         ASSERT_EQ(symlink((at.bytes() + ".real").c_str(), at.c_str()), 0);
       },
       3, "read 3 bytes"},
      {"a FIFO without a writer", [](const Path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       kNoBound, not_a_file},
      {"a link to a FIFO",
       [](const Path& at) {
         // The FIFO gets the name plus ".fifo", and the planted name is only a link to it, so the
         // link must be followed before the type check.
         ASSERT_EQ(mkfifo((at.bytes() + ".fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((at.bytes() + ".fifo").c_str(), at.c_str()), 0);
       },
       kNoBound, not_a_file},
      {"/dev/null", nullptr, kNoBound, not_a_file},
      {"/dev/zero", nullptr, kNoBound, not_a_file},
      {"a link to /dev/zero",
       [](const Path& at) { ASSERT_EQ(symlink("/dev/zero", at.c_str()), 0); }, kNoBound,
       not_a_file},
      {"a folder", [](const Path& at) { test::make_dirs(at); }, kNoBound,
       IoError::from_errno(EISDIR).text()},
  };
  // Every row gets its own TempDir, so one row's planted name never meets another's.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // Rows without a plant, such as "/dev/null", use their name as an absolute path.
    const Path at = row.plant ? dir / "file" : Path(row.name);
    if (row.plant) row.plant(at);
    // A failed ASSERT inside the plant lambda only leaves the lambda, so the test stops here
    // instead of reading an unplanted path.
    if (testing::Test::HasFatalFailure()) return;
    std::string answer;
    // A false result from the guard means the read waited on the FIFO; the rows without a FIFO run
    // under the same guard.
    EXPECT_TRUE(test::ends_without_a_fifo_writer(at, [&] {
      auto read = read_whole_file(at, row.bound);
      // Success becomes "read <n> bytes", so a wrong size and a wrong error both show up in one
      // string comparison.
      answer = read ? "read " + std::to_string(read->size()) + " bytes" : read.error().text();
    })) << "the reading waited on the FIFO";
    EXPECT_EQ(answer, row.answer);
  }
}

TEST(FileOut, PiecesAreWrittenInOrderAndTheFirstFailureIsReported) {
  TempDir dir;
  {
    FileOut file(dir / "out", FileOut::CreateNew{});
    // The empty piece between "ab" and "c" must add nothing and must not count as a failure.
    for (std::string_view piece : {"ab", "", "c", "defg"}) file.append(piece);
    EXPECT_TRUE(file.finish().ok());
  }
  // The braces end the writer's life before the file is read back.
  EXPECT_EQ(test::read_file(dir / "out"), "abcdefg");

  // An opening that fails: every append is ignored and the finish reports it.
  test::write_file(dir / "taken", "someone else's");
  struct Unopened {
    const char* name;
    int error;
  } unopened[] = {{"missing/out", ENOENT}, {"taken", EEXIST}};
  for (const Unopened& c : unopened) {
    FileOut file(dir / c.name, FileOut::CreateNew{});
    // The append after a failed opening is dropped, and the opening's error is the one finish
    // reports.
    file.append("x");
    auto failed = file.finish();
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error().text(), IoError::from_errno(c.error).text()) << c.name;
  }
  // The refused CreateNew must not have touched the file that was already there.
  EXPECT_EQ(test::read_file(dir / "taken"), "someone else's");

  // A write that fails halfway, as on a full disk (a file-size limit of 100 bytes): what is
  // appended once the limit is gone again is not written, and the finish reports the failure.
  FileOut full(dir / "full", FileOut::CreateNew{});
  test::FileSizeLimit limit(100);
  // Under the 100-byte limit all 60 x's fit, then only 40 of the 60 y's: 60 + 40 = 100.
  full.append(std::string(60, 'x'));
  full.append(std::string(60, 'y'));
  // The limit is lifted here so that the "z" would fit; it must still be left out because the
  // earlier failure stays recorded.
  limit.lift();
  full.append("z");
  auto write_failed = full.finish();
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error().text(), IoError::from_errno(EFBIG).text());
  // The file ends exactly at the limit, with the short write's bytes kept and nothing after them.
  EXPECT_EQ(test::read_file(dir / "full"), std::string(60, 'x') + std::string(40, 'y'));
}

TEST(FileOut, AppendRestOfCopiesFromTheSourcesOffsetToItsEnd) {
  TempDir dir;
  const std::string big(300001, 'b');  // several pieces of any copy
  test::write_file(dir / "source", "skip" + big);
  const int file = open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // The offset is moved past "skip", so the copy must start from the descriptor's current
  // position, not from byte 0.
  ASSERT_EQ(lseek(file, 4, SEEK_SET), 4);
  // A pipe is no file the kernel copies between: it is read and written by hand. What it holds
  // fits its buffer, so nothing waits for the reader.
  const std::string piped(60000, 'p');
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(pipe_ends[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  // Closing the write end lets the reader see end of file after the 60000 bytes; without it,
  // append_rest_of would wait for more.
  close(pipe_ends[1]);
  struct Case {
    const char* name;
    int from;
    // A reference is enough because big and piped outlive the loop.
    const std::string& rest;
  } cases[] = {{"from-file", file, big}, {"from-pipe", pipe_ends[0], piped}};
  for (const Case& c : cases) {
    FileOut out(dir / c.name, FileOut::CreateNew{});
    out.append("head:");
    // The copy goes after the "head:" bytes already appended, so both kinds of source must keep
    // that order.
    out.append_rest_of(c.from);
    ASSERT_TRUE(out.finish().ok()) << c.name;
    EXPECT_EQ(test::read_file(dir / c.name), "head:" + c.rest) << c.name;
  }
  // The test closes both descriptors itself once every case has used them.
  close(file);
  close(pipe_ends[0]);
}

TEST(ReplaceFileDurably, WhateverHoldsTheTemporaryNameGoesItselfAndTheTargetGetsTheContent) {
  // Each planted name puts a different kind of entry at the temporary name, some pointing into the
  // outside folder.
  for (const test::PlantedName& p : test::planted_names()) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    const Path target = dir / "data/doc.json";
    const Path temp = dir / "data/doc.json.tmp";
    const Path outside = dir / "outside";
    test::make_dirs(dir / "data");
    test::write_file(target, "old");
    test::make_outside_folder(outside);
    p.plant(temp, outside);
    // The outside folder is recorded first, so any change made through a link planted at the
    // temporary name would show up.
    const auto outside_before = test::tree_snapshot(outside);

    std::optional<IoResult> replaced;
    // If a FIFO holds the temporary name, opening it for writing without a reader would block; the
    // guard reports such a wait.
    EXPECT_TRUE(test::ends_without_a_fifo_reader(temp, [&] {
      replaced = replace_file_durably(target, temp, "new content");
    })) << "waited on the FIFO";
    ASSERT_TRUE(replaced.has_value());
    ASSERT_TRUE(replaced->ok()) << replaced->error().text();
    // The data folder must hold only doc.json with the new content, so nothing is left at the
    // temporary name.
    EXPECT_EQ(test::tree_snapshot(dir / "data"),
              (std::map<std::string, std::string>{{"doc.json", test::file_entry("new content")}}));
    // The outside folder is unchanged, so the entry at the temporary name was removed itself and
    // never followed.
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);
  }
}

TEST(ReplaceFileDurably, AFailureLeavesTheTargetAsItWas) {
  TempDir dir;
  const Path target = dir / "doc.json";
  const Path temp = dir / "doc.json.tmp";
  test::write_file(target, "old");

  // A folder at the temporary name is not ours to remove.
  test::make_dirs(temp.join("inner"));
  // A folder at the temporary name gives EISDIR instead of being removed, and the target keeps
  // "old".
  auto folder = replace_file_durably(target, temp, "new");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text(), IoError::from_errno(EISDIR).text());
  EXPECT_EQ(test::read_file(target), "old");
  // The folder and its inner folder are still there.
  EXPECT_TRUE(stat_path(temp.join("inner")).has_value());
  // Both folders are removed by hand because the next case reuses the same temporary name.
  ASSERT_EQ(rmdir(temp.join("inner").c_str()), 0);
  ASSERT_EQ(rmdir(temp.c_str()), 0);

  // The write fails halfway, as on a full disk: a file-size limit of 100 bytes.
  test::FileSizeLimit limit(100);
  // 1000 bytes against a 100-byte limit makes the write fail partway.
  auto full = replace_file_durably(target, temp, std::string(1000, 'n'));
  // The limit is lifted at once, so the reads and writes below run without it.
  limit.lift();
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text(), IoError::from_errno(EFBIG).text());
  EXPECT_EQ(test::read_file(target), "old");

  // The rename fails (the target is a folder that is not empty): it stays, and the complete
  // temporary file with it.
  const Path folder_target = dir / "folder.json";
  // The folder gets an inner entry so that it is not empty; renaming a file over a folder then
  // fails with EISDIR.
  test::make_dirs(folder_target.join("inner"));
  auto unrenamed = replace_file_durably(folder_target, dir / "folder.json.tmp", "new");
  ASSERT_FALSE(unrenamed.ok());
  EXPECT_EQ(unrenamed.error().text(), IoError::from_errno(EISDIR).text());
  EXPECT_TRUE(stat_path(folder_target.join("inner")).has_value());
  // After a failed rename the complete temporary file is left where it is.
  EXPECT_EQ(test::read_file(dir / "folder.json.tmp"), "new");
}

TEST(ReplaceFileDurably, PiecesInOrderWithTheUmasksModeOrExactlyTheOneGiven) {
  TempDir dir;
  // With umask 077, the file made without a mode is expected at 0600.
  const mode_t umask_before = umask(077);
  auto by_umask = replace_file_durably(dir / "a", dir / "a.tmp", [](FileOut& file) {
    for (std::string_view piece : {"ab", "", "c", "defg"}) file.append(piece);
  });
  // The mode given here, setuid included, must come out exactly as 4755; the umask 077 would
  // otherwise strip its group and other bits.
  auto exact = replace_file_durably(
      dir / "b", dir / "b.tmp", [](FileOut& file) { file.append("x"); }, 04755);
  // The umask is put back before any assertion, so a failure cannot leave the process's umask
  // changed for later tests.
  umask(umask_before);
  ASSERT_TRUE(by_umask.ok()) << by_umask.error().text();
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(test::tree_snapshot(dir.path()),
            (std::map<std::string, std::string>{{"a", test::file_entry("abcdefg", "0600")},
                                                {"b", test::file_entry("x", "4755")}}));
}

mode_t mode_of(const Path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
  // bits.
  return st.st_mode & 07777;
}

TEST(EnsureExecutable, AddsOwnerGroupOtherBitsAndKeepsTheRest) {
  TempDir dir;
  struct Case {
    mode_t before, after;
  } cases[] = {
      {0644, 0755}, {0700, 0755},   {0711, 0711}, {04644, 04755},
      {0600, 0755}, {01777, 01777}, {0111, 0111}, {0100, 0755},
  };
  for (const auto& c : cases) {
    Path f = dir / "f";
    test::write_file(f, "x");
    ASSERT_EQ(chmod(f.c_str(), c.before), 0);
    auto r = ensure_executable(f);
    ASSERT_TRUE(r.ok()) << std::oct << c.before << ": " << r.error().text();
    EXPECT_EQ(mode_of(f), c.after) << std::oct << c.before;
    // The file is removed so the next case starts from a new file whose mode it sets itself.
    ASSERT_EQ(remove(f.c_str()), 0);
  }
}

TEST(EnsureExecutable, FollowsSymbolicLinks) {
  TempDir dir;
  test::write_file(dir / "target", "x");
  ASSERT_EQ(chmod((dir / "target").c_str(), 0640), 0);
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(ensure_executable(dir / "link").ok());
  // The link's target changes from 0640 to 0755, so the link was followed.
  EXPECT_EQ(mode_of(dir / "target"), 0755u);
}

// A place for private copies that must not be asked for one.
Result<Path, IoError> no_copy_wanted() {
  // The failure is recorded, and EINVAL comes back, so any call that asks for a place is seen.
  ADD_FAILURE() << "a private copy's place was asked for";
  return Err{IoError::from_errno(EINVAL)};
}

TEST(EnsureExecutableNoFollow, ActsOnTheEntryItselfNeverThroughALink) {
  TempDir dir;
  test::write_file(dir / "target", "x");
  ASSERT_EQ(chmod((dir / "target").c_str(), 0644), 0);
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  auto through_link = ensure_executable_no_follow(dir / "link", no_copy_wanted);
  ASSERT_FALSE(through_link.ok());
  // Error 40, ELOOP, shows that the link itself was refused, not followed.
  EXPECT_EQ(through_link.error().text(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(mode_of(dir / "target"), 0644u);

  // Its own modes as ensure_executable gives them, unreadable files included.
  for (auto [before, after] :
       {std::pair<mode_t, mode_t>{0644, 0755}, {0711, 0711}, {04644, 04755}, {0200, 0755}}) {
    ASSERT_EQ(chmod((dir / "target").c_str(), before), 0);
    auto r = ensure_executable_no_follow(dir / "target", no_copy_wanted);
    ASSERT_TRUE(r.ok()) << std::oct << before << ": " << r.error().text();
    EXPECT_EQ(mode_of(dir / "target"), after) << std::oct << before;
  }
  EXPECT_TRUE(ensure_executable_no_follow(dir / "missing", no_copy_wanted).error().is_not_found());
}

TEST(EnsureExecutableNoFollow, AFileSharedWithAnotherNameGetsAPrivateCopyOnlyToChangeItsMode) {
  struct Case {
    mode_t before, after;
    // Sharing is made with a hard link, so both names reach one inode.
    bool shared;    // a hard link outside the folder names the file too
    bool own_copy;  // the folder's name then holds a new file
  } cases[] = {
      {0644, 0755, true, true},  {04640, 04755, true, true}, {0711, 0711, true, false},
      {0755, 0755, true, false}, {0644, 0755, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before << (c.shared ? " shared" : " alone"));
    TempDir dir;
    const Path game = dir / "game";
    const Path tool = game.join("tool");
    const Path outside = dir / "outside";
    const Path scratch = dir / "scratch";
    test::make_dirs(game);
    test::make_dirs(outside);
    test::make_dirs(scratch);
    const std::string content = "#!/bin/sh\necho the game's tool\n";
    // A shared file is first written outside and then linked into the game folder, so both names
    // are one file.
    test::write_file(c.shared ? outside.join("tool") : tool, content);
    ASSERT_EQ(chmod((c.shared ? outside.join("tool") : tool).c_str(), c.before), 0);
    if (c.shared) {
      ASSERT_EQ(link(outside.join("tool").c_str(), tool.c_str()), 0);
    }
    const auto outside_before = test::tree_snapshot(outside);
    struct stat before;
    // The inode before the call tells whether the name later holds a new file.
    ASSERT_EQ(lstat(tool.c_str(), &before), 0);

    int asked = 0;
    // The callback counts how often a place for the copy is asked for and points it into scratch.
    auto made = ensure_executable_no_follow(tool, [&]() -> Result<Path, IoError> {
      ++asked;
      return scratch.join("copy");
    });
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(asked, c.own_copy ? 1 : 0);
    // Scratch must be empty afterwards: nothing is left at the place given for the copy.
    EXPECT_TRUE(test::tree_snapshot(scratch).empty());
    struct stat after;
    ASSERT_EQ(lstat(tool.c_str(), &after), 0);
    // The inode changes exactly when a private copy was expected.
    EXPECT_EQ(after.st_ino != before.st_ino, c.own_copy);
    char mode[8];
    // The expected mode is written as four octal digits, as 04755 gives "4755" and 0755 gives
    // "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.after));
    EXPECT_EQ(test::tree_snapshot(game),
              (std::map<std::string, std::string>{{"tool", test::file_entry(content, mode)}}));
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);  // its bytes and its mode
  }
}

TEST(EnsureExecutableNoFollow, APrivateCopyWithoutAPlaceLeavesTheSharedFileAsItWas) {
  TempDir dir;
  test::write_file(dir / "outside", "tool");
  ASSERT_EQ(chmod((dir / "outside").c_str(), 0644), 0);
  ASSERT_EQ(link((dir / "outside").c_str(), (dir / "tool").c_str()), 0);
  const auto before = test::tree_snapshot(dir.path());

  auto made = ensure_executable_no_follow(
      dir / "tool", []() -> Result<Path, IoError> { return Err{IoError::from_errno(EROFS)}; });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().text(), IoError::from_errno(EROFS).text());
  // Neither name nor its mode has changed.
  EXPECT_EQ(test::tree_snapshot(dir.path()), before);
  struct stat st;
  ASSERT_EQ(lstat((dir / "tool").c_str(), &st), 0);
  // The link count stays 2, so both names still share the one file.
  EXPECT_EQ(st.st_nlink, 2u);
}

TEST(StatPath, FollowsSymbolicLinksAndLstatDoesNot) {
  test::TempDir dir;
  test::write_file(dir.path().join("file"), "");
  ASSERT_EQ(symlink("file", dir.path().join("good-link").c_str()), 0);
  // A dangling link has an entry of its own but nothing to follow, which is what tells stat_path
  // and lstat_path apart.
  ASSERT_EQ(symlink("nowhere", dir.path().join("dangling").c_str()), 0);
  struct Case {
    const char* name;
    bool followed, entry;
  } cases[] = {{"file", true, true},
               {"good-link", true, true},
               {"dangling", false, true},
               {"missing", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(stat_path(dir.path().join(c.name)).has_value(), c.followed) << c.name;
    EXPECT_EQ(lstat_path(dir.path().join(c.name)).has_value(), c.entry) << c.name;
  }
  EXPECT_TRUE(stat_path(dir.path()).has_value());
}

TEST(EnsureExecutable, MissingFileGivesNotFound) {
  TempDir dir;
  auto r = ensure_executable(dir / "missing");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_not_found());
  // The text carries the system message and the number, as "(os error 2)" for ENOENT.
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(FreeDiskBytes, ExistingPathsOnOneFileSystemAgree) {
  TempDir dir;
  test::write_file(dir / "f", "x");
  auto a = free_disk_bytes(dir.path());
  auto b = free_disk_bytes(dir / "f");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_GT(*a, 0u);
  // Another writer may change the number between the two calls; allow a little drift.
  EXPECT_NEAR(static_cast<double>(*a), static_cast<double>(*b), 64.0 * 1024 * 1024);
}

TEST(FreeDiskBytes, NothingForMissingPathOrNul) {
  TempDir dir;
  EXPECT_FALSE(free_disk_bytes(dir / "missing").has_value());
  // An empty path gives no answer.
  EXPECT_FALSE(free_disk_bytes(Path("")).has_value());
  // Cut at the NUL this would name an existing folder; it must not be looked up at all.
  EXPECT_FALSE(free_disk_bytes(Path(dir.path().bytes() + std::string("\0x", 2))).has_value());
}

}  // namespace
}  // namespace nimbra
