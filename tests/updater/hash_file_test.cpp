/*
 * hash_file reads a file in kReadChunk pieces and calls the cancel test before each read. It adds
 * the bytes read to the caller's atomic counter and returns the lower-case hex SHA-256 or an
 * IoError.
 */
#include "updater/hash_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace nimbra {
namespace {

using test::TempDir;

// SHA-256 of zero bytes.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(HashFile, KnownDigestsAndByteCounts) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", kEmptyDigest},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two full 256 KiB reads and a short one: the digest spans read boundaries.
      {std::string(2 * kReadChunk + 1, 'a'), nullptr},
  };
  for (const Case& c : cases) {
    Path p = dir.path().join("f");
    test::write_file(p, c.content);
    // The counter starts at 5, so the check that it ends at 5 plus the content length shows
    // hash_file adds to it rather than resetting it.
    std::atomic<uint64_t> counter{5};
    auto r = hash_file(p, counter, never_cancelled);
    ASSERT_TRUE(r.ok()) << r.error().text();
    if (c.digest) {
      EXPECT_EQ(*r, c.digest);
    }
    EXPECT_EQ(r->size(), 64u);
    EXPECT_EQ(counter.load(), 5 + c.content.size());
  }
}

// 600,000 bytes take three chunk reads. The digest is checked against the first 64 characters
// printed by sha256sum.
TEST(HashFile, LargeFileMatchesOpensslCommandLine) {
  TempDir dir;
  Path p = dir.path().join("big");
  std::string content;
  for (size_t i = 0; i < 600'000; ++i) content.push_back(static_cast<char>(i * 7919 % 251));
  test::write_file(p, content);
  std::atomic<uint64_t> counter{0};
  auto r = hash_file(p, counter, never_cancelled);
  ASSERT_TRUE(r.ok());
  std::string cmd = "sha256sum '" + p.bytes() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  char out[65] = {};
  ASSERT_EQ(fread(out, 1, 64, f), 64u);
  pclose(f);
  EXPECT_EQ(*r, std::string(out, 64));
}

// The cancel test returns true on its first call, so the result is the "cancelled" error and the
// counter is still 0.
TEST(HashFile, CancelBeforeFirstReadReadsNothing) {
  TempDir dir;
  Path p = dir.path().join("f");
  test::write_file(p, "data");
  std::atomic<uint64_t> counter{0};
  auto r = hash_file(p, counter, [] { return true; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "cancelled");
  EXPECT_EQ(counter.load(), 0u);
}

TEST(HashFile, CancelTestAskedBeforeEveryRead) {
  TempDir dir;
  Path p = dir.path().join("f");
  test::write_file(p, std::string(kReadChunk + 10, 'x'));
  std::atomic<uint64_t> counter{0};
  int asked = 0;
  // Cancelled at the third question: two reads happened (256 KiB and 10 bytes).
  auto r = hash_file(p, counter, [&] { return ++asked == 3; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(counter.load(), kReadChunk + 10);
}

// The error text is the system message followed by "(os error N)", here for ENOENT.
TEST(HashFile, MissingFileGivesTheSystemError) {
  TempDir dir;
  std::atomic<uint64_t> counter{0};
  auto r = hash_file(dir.path().join("nope"), counter, never_cancelled);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace nimbra
