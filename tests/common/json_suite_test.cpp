// The public JSONTestSuite parsing cases: every y_ text is accepted, every n_ text is refused
// with a description, and the i_ texts (either answer is allowed) neither crash nor hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json_value.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = "/work/shared/testdata/json-test-suite/test_parsing";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JsonTestSuite, EveryCaseGetsTheRightAnswer) {
  if (!fs::is_directory(kSuite)) GTEST_SKIP() << "no test suite at " << kSuite;
  int counts[3] = {};
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    const std::string text = read_file(entry.path());
    auto parsed = JsonValue::parse(text);
    switch (name[0]) {
      case 'y':
        ++counts[0];
        EXPECT_TRUE(parsed) << name << ": " << parsed.error().text();
        break;
      case 'n':
        ++counts[1];
        EXPECT_FALSE(parsed) << name << " was accepted";
        if (!parsed) {
          EXPECT_FALSE(parsed.error().description.empty()) << name;
          EXPECT_TRUE(parsed.error().has_position) << name;
        }
        break;
      default:
        ++counts[2];
        break;
    }
  }
  EXPECT_GT(counts[0], 90);
  EXPECT_GT(counts[1], 180);
  EXPECT_GT(counts[2], 10);
}

}  // namespace
}  // namespace nimbra
