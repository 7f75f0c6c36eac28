/*
 * Tests read_whole_file and FileOut. Reads are checked at sizes around multiples of 65536, on a
 * /proc file whose status reports size 0, and on a missing file. FileOut is checked for appending
 * pieces in order, for an open failure surfacing only at finish(), and for a write failure on
 * /dev/full.
 */
#include "updater/fs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/numbered.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::TempDir;

TEST(ReadWholeFile, EverySizeAroundItsReadPieces) {
  TempDir dir;
  // The sizes are an empty file, one byte, one below, at and above 65536 bytes, exactly twice
  // 65536, and a size that is no multiple of it.
  for (size_t size : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 300001u}) {
    std::string content(size, '\0');
    // A 23-letter cycle does not line up with 65536 (65536 mod 23 is 9), so a piece read into the
    // wrong place would change the content.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    const Path p = dir.path().join(test::numbered("f", size));
    test::write_file(p, content);
    auto read = read_whole_file(p);
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(*read, content) << size;
  }
}

TEST(ReadWholeFile, FileWhoseStatusGivesNoSizeIsReadToItsEnd) {
  // /proc files report size 0 yet have content.
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  auto read = read_whole_file(Path("/proc/self/mountinfo"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, expected);
}

TEST(ReadWholeFile, MissingFileIsNotFound) {
  TempDir dir;
  auto read = read_whole_file(dir.path().join("none"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), ENOENT);
}

TEST(FileOut, PiecesAreWrittenInOrderAndTheFirstFailureIsReported) {
  TempDir dir;
  const Path p = dir.path().join("out");
  test::write_file(p, std::string(1000, 'x'));  // truncated on opening
  {
    FileOut file(p);
    // The empty piece in the middle must add nothing to the file.
    for (std::string_view piece : {"ab", "", "c", "defg"}) file.append(piece);
    EXPECT_TRUE(file.finish().ok());
  }
  EXPECT_EQ(test::read_file(p), "abcdefg");

  // Its parent folder does not exist, so opening fails, and the error is kept until finish().
  FileOut unopened(dir.path().join("missing/out"));
  unopened.append("x");  // ignored
  auto open_failed = unopened.finish();
  ASSERT_FALSE(open_failed.ok());
  EXPECT_EQ(open_failed.error().code(), ENOENT);

  // /dev/full opens fine, but every write to it fails with ENOSPC, which only finish() reports.
  FileOut full(Path("/dev/full"));
  full.append("x");
  full.append("y");
  auto write_failed = full.finish();
  ASSERT_FALSE(write_failed.ok());
  EXPECT_EQ(write_failed.error().code(), ENOSPC);
}

}  // namespace
}  // namespace nimbra
