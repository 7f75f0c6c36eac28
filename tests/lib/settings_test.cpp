#include "lib/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace nimbra {
namespace {

using test::TempDir;

TEST(LoadSettings, AcceptedAndRefusedForms) {
  struct Case {
    std::string content;
    std::optional<std::string> dir;
  } cases[] = {
      {"{\n  \"gameDir\": \"/games/q\"\n}", "/games/q"},
      {" \t\r\n{\"gameDir\":\"/g\"} \n\t\r", "/g"},
      {"{\"gameDir\":\"\"}", ""},
      {"{\"gameDir\":\"rel/x\"}", "rel/x"},
      {"{\"gameDir\":\"/g\\u00e9\\\\\\\"\"}", "/g\xC3\xA9\\\""},
      {"{\"other\":[1,{\"a\":null}],\"gameDir\":\"/g\",\"x\":true}", "/g"},
      {"[\"/g\"]", "/g"},
      {"[]", std::nullopt},
      {"[null]", std::nullopt},
      {"{\"gameDir\":null,\"other\":1}", std::nullopt},
      {"{}", std::nullopt},
      {"{\"GameDir\":\"/g\"}", std::nullopt},
      {"{\"game\\u0044ir\":\"/g\"}", "/g"},  // the key is compared after unescaping
      {"{\"gameDir \":\"/g\"}", std::nullopt},
      // Unreadable: counts like a missing file.
      {"{\"gameDir\":\"/a\",\"gameDir\":\"/b\"}", std::nullopt},
      {"{\"gameDir\":null,\"gameDir\":\"/b\"}", std::nullopt},
      {"[\"/a\",\"/b\"]", std::nullopt},
      {"{} x", std::nullopt},
      {"{\"gameDir\":\"/g\"}}", std::nullopt},
      {"{\"gameDir\":\"/g\"}\n{}", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"{\"gameDir\":5}", std::nullopt},
      {"{\"gameDir\":[\"/g\"]}", std::nullopt},
      {"{\"gameDir\":\"/g\",\"x\":[1,}", std::nullopt},
      {"[5]", std::nullopt},
      {"\"/g\"", std::nullopt},
      {"null", std::nullopt},
      {"{\"gameDir\":\"/g\" /* note */}", std::nullopt},
      {"\xEF\xBB\xBF{\"gameDir\":\"/g\"}", std::nullopt},     // a byte-order mark is no white space
      {"{\"x\":\"\xFF\",\"gameDir\":\"/g\"}", std::nullopt},  // not UTF-8, even where ignored
      {"{\"gameDir\":\"/g\\ud800\"}", std::nullopt},          // lone surrogate
      {"{\"gameDir\":\"/g\u0001\"}", std::nullopt},           // raw control character
  };
  TempDir dir;
  const Path file = dir / "settings.json";
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    auto got = load_settings(file);
    ASSERT_EQ(got.has_value(), c.dir.has_value()) << c.content;
    if (got) {
      EXPECT_EQ(got->bytes(), *c.dir) << c.content;
    }
  }
  EXPECT_FALSE(load_settings(dir / "missing.json").has_value());
  EXPECT_FALSE(load_settings(dir.path()).has_value());  // a folder, not a file
}

TEST(LoadSettings, SomethingOtherThanAFileIsUnreadableAndNeverBlocks) {
  TempDir dir;
  // A named pipe without a writer would block a plain open for ever.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(load_settings(dir / "fifo.json").has_value());
  // A device that never ends.
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.json").c_str()), 0);
  EXPECT_FALSE(load_settings(dir / "zero.json").has_value());
  // A link to a real settings file is read through.
  test::write_file(dir / "real.json", "{\"gameDir\":\"/g\"}");
  ASSERT_EQ(symlink("real.json", (dir / "link.json").c_str()), 0);
  EXPECT_EQ(load_settings(dir / "link.json").value_or(Path("-")).bytes(), "/g");
}

TEST(SaveSettings, WritesExactBytesAndReadsBack) {
  TempDir dir;
  const Path file = dir / "a/b/settings.json";  // missing parents are created
  ASSERT_TRUE(save_settings(file, Settings{Path("/games/q")}).ok());
  EXPECT_EQ(test::read_file(file), "{\n  \"gameDir\": \"/games/q\"\n}");
  EXPECT_FALSE(test::read_file(dir / "a/b/settings.json.tmp").has_value());

  ASSERT_TRUE(save_settings(file, Settings{}).ok());
  EXPECT_EQ(test::read_file(file), "{}");
  EXPECT_FALSE(load_settings(file).has_value());
}

TEST(SaveSettings, EscapesAndRoundTrips) {
  struct Case {
    std::string dir, json;
  } cases[] = {
      {"/a\"b", "\"/a\\\"b\""},
      {"C:\\Games\\", "\"C:\\\\Games\\\\\""},
      {"/\b\t\n\f\r", "\"/\\b\\t\\n\\f\\r\""},
      {std::string("/\x01\x1f\x7f\0", 5), "\"/\\u0001\\u001f\x7f\\u0000\""},
      {"/x/y/\xC3\xA9\xEA\xB0\x80", "\"/x/y/\xC3\xA9\xEA\xB0\x80\""},
      {"", "\"\""},
  };
  TempDir dir;
  const Path file = dir / "settings.json";
  for (const auto& c : cases) {
    ASSERT_TRUE(save_settings(file, Settings{Path(c.dir)}).ok()) << c.json;
    EXPECT_EQ(test::read_file(file), "{\n  \"gameDir\": " + c.json + "\n}");
    auto back = load_settings(file);
    ASSERT_TRUE(back.has_value()) << c.json;
    EXPECT_EQ(back->bytes(), c.dir);
  }
}

TEST(SaveSettings, AnyTextRoundTrips) {
  // Folders assembled from every kind of character the escaping treats differently.
  const std::string pieces[] = {
      "/",
      "a",
      "Z",
      " ",
      "\"",
      "\\",
      "\b",
      "\t",
      "\n",
      "\f",
      "\r",
      "\x01",
      "\x1f",
      std::string(1, '\0'),
      "\x7f",
      "\xC3\xA9",
      "\xEA\xB0\x80",
      "\xF0\x9F\x8E\xAE",
      "\xE2\x80\xA8",
      "\xEF\xBF\xBD",
      "u0041",
  };
  std::mt19937 random(20261212);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 40);
  TempDir dir;
  const Path file = dir / "settings.json";
  for (int round = 0; round < 300; ++round) {
    std::string folder;
    for (size_t n = length(random); n > 0; --n) folder += pieces[piece(random)];
    ASSERT_TRUE(save_settings(file, Settings{Path(folder)}).ok());
    auto back = load_settings(file);
    ASSERT_TRUE(back.has_value()) << *test::read_file(file);
    ASSERT_EQ(back->bytes(), folder) << *test::read_file(file);
  }
}

TEST(SaveSettings, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const Path file = dir / "settings.json";
  ASSERT_TRUE(save_settings(file, Settings{Path("/games/old")}).ok());
  const auto old_content = test::read_file(file);

  // A file-size limit makes the write of a long folder fail halfway, as a full disk would.
  test::FileSizeLimit limit(100);
  auto r = save_settings(file, Settings{Path("/" + std::string(1000, 'g'))});
  limit.lift();

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Can't save the launcher settings: File too large (os error 27)");
  EXPECT_EQ(test::read_file(file), old_content);
  EXPECT_EQ(load_settings(file)->bytes(), "/games/old");
}

TEST(SaveSettings, ANamePlantedAtTheTemporaryPathIsReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    void (*plant)(const Path& tmp, const Path& outside);
  } cases[] = {
      {"a symbolic link to an outside file",
       [](const Path& tmp, const Path& outside) {
         ASSERT_EQ(symlink(outside.join("secret").c_str(), tmp.c_str()), 0);
       }},
      {"a symbolic link to a missing outside file",
       [](const Path& tmp, const Path& outside) {
         ASSERT_EQ(symlink(outside.join("absent").c_str(), tmp.c_str()), 0);
       }},
      {"a hard link to an outside file",
       [](const Path& tmp, const Path& outside) {
         ASSERT_EQ(link(outside.join("secret").c_str(), tmp.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Path file = dir / "data/settings.json";
    const Path outside = dir / "outside";
    test::make_dirs(dir / "data");
    test::make_dirs(outside);
    test::write_file(outside.join("secret"), "not the launcher's");
    ASSERT_EQ(chmod(outside.join("secret").c_str(), 0640), 0);
    c.plant(dir / "data/settings.json.tmp", outside);
    const auto outside_before = test::tree_snapshot(outside);

    ASSERT_TRUE(save_settings(file, Settings{Path("/g")}).ok());
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_file(file), "{\n  \"gameDir\": \"/g\"\n}");
    EXPECT_NE(lstat((dir / "data/settings.json.tmp").c_str(), &st), 0);
    EXPECT_EQ(test::tree_snapshot(outside), outside_before);
  }
}

TEST(SaveSettings, Failures) {
  TempDir dir;
  // Not UTF-8: refused before anything is touched, not even the parent folder.
  auto bad = save_settings(dir / "new/settings.json", Settings{Path("/g/\xFF")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(test::read_file(dir / "new").has_value());
  struct stat st;
  EXPECT_NE(stat((dir / "new").c_str(), &st), 0);

  // The parent is a file.
  test::write_file(dir / "plain", "x");
  auto no_dir = save_settings(dir / "plain/settings.json", Settings{Path("/g")});
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), "Can't save the launcher settings: File exists (os error 17)");

  // The target is a folder: the rename fails, the temporary file stays.
  test::make_dirs(dir / "d/settings.json/inner");
  auto no_rename = save_settings(dir / "d/settings.json", Settings{Path("/g")});
  ASSERT_FALSE(no_rename.ok());
  EXPECT_EQ(no_rename.error(), "Can't save the launcher settings: Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(dir / "d/settings.json.tmp"), "{\n  \"gameDir\": \"/g\"\n}");
}

}  // namespace
}  // namespace nimbra
