// The public JSONTestSuite parsing cases (a copy under tests/data, MIT licence): every y_ text is
// accepted, every n_ text is refused with a placed description, and the i_ texts (either answer
// is allowed) neither crash nor hang. Bodies from the patch server are read as UTF-8 with
// replacement before they are parsed, so every text is also read that way: a y_ text must still
// parse, and no text may crash the reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_value.h"
#include "common/path.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(NIMBRA_SOURCE_DIR) / "tests/data/json-test-suite/test_parsing";

TEST(JsonTestSuite, EveryCaseGetsTheRightAnswer) {
  ASSERT_TRUE(fs::is_directory(kSuite)) << kSuite;
  int yes = 0, no = 0, either = 0;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    const std::string text = test::read_file(Path(entry.path().string())).value_or("");
    auto parsed = JsonValue::parse(text);
    auto lossy = JsonValue::parse(utf8_lossy(text));
    switch (name[0]) {
      case 'y':
        ++yes;
        EXPECT_TRUE(parsed) << name << ": " << parsed.error().text();
        EXPECT_TRUE(lossy) << name << " after replacement: " << lossy.error().text();
        break;
      case 'n':
        ++no;
        EXPECT_FALSE(parsed) << name << " was accepted";
        if (!parsed) {
          EXPECT_FALSE(parsed.error().description.empty()) << name;
          EXPECT_TRUE(parsed.error().has_position) << name;
        }
        break;
      case 'i':
        ++either;
        break;
      default:
        ADD_FAILURE() << "unexpected file " << name;
    }
  }
  // The whole suite, not a part of it.
  EXPECT_EQ(yes, 95);
  EXPECT_EQ(no, 188);
  EXPECT_EQ(either, 35);
}

}  // namespace
}  // namespace nimbra
