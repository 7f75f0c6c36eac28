// Command arguments: one key looked up in the page's argument object and decoded with the
// reader's message, without a place.
#include "common/json_value.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Mismatches name the kind found: integers and floating point apart with the value in backticks,
// strings quoted, arrays as sequence and objects as map.
TEST(JsonValueDecode, ScalarsWithPlainMessages) {
  auto args = JsonValue::parse(
      R"({"picked":"/g","repair":true,"n":5,"yes":"yes","neg":-5,"f":1.5,"null":null,)"
      R"("list":[1],"map":{"a":1},"quote":"a\"b\n"})");
  ASSERT_TRUE(args);
  const auto& a = *args;

  // When the kind matches, the value is read through * after the check.
  auto picked = decode_json_value<std::string>(*a.find("picked"));
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, "/g");
  auto repair = decode_json_value<bool>(*a.find("repair"));
  ASSERT_TRUE(repair);
  EXPECT_TRUE(*repair);

  // Captureless lambdas convert to the plain function pointer. Each one decodes to a mismatched
  // type and returns only the message, which carries no line or column.
  struct Case {
    const char* key;
    std::string (*decode)(const JsonValue&);
    std::string message;
  } cases[] = {
      {"yes", [](const JsonValue& v) { return decode_json_value<bool>(v).error(); },
       "invalid type: string \"yes\", expected a boolean"},
      {"n", [](const JsonValue& v) { return decode_json_value<bool>(v).error(); },
       "invalid type: integer `5`, expected a boolean"},
      {"null", [](const JsonValue& v) { return decode_json_value<bool>(v).error(); },
       "invalid type: null, expected a boolean"},
      {"list", [](const JsonValue& v) { return decode_json_value<std::string>(v).error(); },
       "invalid type: sequence, expected a string"},
      {"map", [](const JsonValue& v) { return decode_json_value<std::string>(v).error(); },
       "invalid type: map, expected a string"},
      {"repair", [](const JsonValue& v) { return decode_json_value<std::string>(v).error(); },
       "invalid type: boolean `true`, expected a string"},
      {"neg", [](const JsonValue& v) { return decode_json_value<std::string>(v).error(); },
       "invalid type: integer `-5`, expected a string"},
      {"f", [](const JsonValue& v) { return decode_json_value<bool>(v).error(); },
       "invalid type: floating point `1.5`, expected a boolean"},
      {"quote", [](const JsonValue& v) { return decode_json_value<bool>(v).error(); },
       "invalid type: string \"a\\\"b\\n\", expected a boolean"},
  };
  // Every key used is present, so find's result is dereferenced directly.
  for (const auto& c : cases) EXPECT_EQ(c.decode(*a.find(c.key)), c.message) << c.key;
}

TEST(JsonValueDecode, FoundTextsAreQuotedWithEscapes) {
  auto v = JsonValue::parse(R"("tab\there\\ \u0000 \u0007 \u007f \u0085 é '")");
  ASSERT_TRUE(v);
  EXPECT_EQ(decode_json_value<bool>(*v).error(),
            "invalid type: string \"tab\\there\\\\ \\0 \\u{7} \\u{7f} \\u{85} é '\", expected a "
            "boolean");
}

}  // namespace
}  // namespace nimbra
