// The reader's descriptions and places for malformed text, and the values it reads from
// well-formed text. Places are "line L column C", C counting bytes from the line's start.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/json_value.h"

namespace nimbra {
namespace {

// Gives the reader's error text, which holds the description and the place, or "(parsed)" when the
// text is accepted. A case that wrongly parses then fails as a readable string mismatch instead of
// calling error() on a success.
std::string error_of(std::string_view text) {
  auto parsed = JsonValue::parse(text);
  if (parsed) return "(parsed)";
  return parsed.error().text();
}

TEST(JsonSyntax, DescriptionsAndPlaces) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // The text ends early.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      // Punctuation.
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 , ]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"{}\n\n }", "trailing characters at line 3 column 2"},
      // Words and values.
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-12.5e999]", "number out of range at line 1 column 10"},
      {"123456789012345678901234567890e300", "number out of range at line 1 column 34"},
      // Strings and escapes.
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[\"\xc3\x28\", 1]", "invalid unicode code point at line 1 column 5"},
  };
  // Each failure prints its input, so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << "input: " << c.text;
}

// For lists and objects alike, 127 levels are read, and the place reported is the byte that would
// open the 128th level.
TEST(JsonSyntax, NestingStopsAt128Levels) {
  const auto nested = [](int depth, char open, char close) {
    // Makes depth opening characters followed by as many closing ones; for example, depth 2 with
    // brackets gives "[[]]".
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(JsonValue::parse(nested(127, '[', ']')));
  // The 128th `[` is byte 128 of the line, hence column 128.
  EXPECT_EQ(error_of(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  // Each level is the 5 bytes {"a": so 127 levels nest down to a single 1, which 127 braces then
  // close.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(JsonValue::parse(objects));
  // Wrapping adds a 128th level. Level k, counting from 0, opens at byte 5k+1, so the 128th level
  // (k = 127) opens at 5*127+1 = 636.
  EXPECT_EQ(error_of("{\"a\":" + objects + "}"), "recursion limit exceeded at line 1 column 636");

  // Far deeper input is refused at the limit, without exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonSyntax, ValuesAsRead) {
  auto v = JsonValue::parse(
      " {\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\uD83D\\uDE00\u00e9\","
      "\"u\":18446744073709551615,\"i\":-9223372036854775808,\"z\":-0,\"f\":1.5e2,"
      "\"big\":18446744073709551616,\"tiny\":1e-400,\"b\":[true,false,null],\"o\":{}} ");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->find("s")->as_string(), "a\"\\/\b\f\n\r\tA\u00e9\U0001F600\u00e9");
  // Looks up a key that is assumed present and returns its number.
  const auto num = [&](const char* key) { return v->find(key)->as_number(); };
  // UINT64_MAX fits the unsigned kind and INT64_MIN fits the signed one, so neither is read as a
  // double.
  EXPECT_EQ(num("u").kind, JsonNumber::Kind::U64);
  EXPECT_EQ(num("u").u, UINT64_MAX);
  EXPECT_EQ(num("i").kind, JsonNumber::Kind::I64);
  EXPECT_EQ(num("i").i, INT64_MIN);
  // -0 is not an integer of either kind: it stays a negative zero.
  EXPECT_EQ(num("z").kind, JsonNumber::Kind::F64);
  EXPECT_TRUE(std::signbit(num("z").f));
  EXPECT_EQ(num("f").f, 150.0);
  // 2^64 is one above UINT64_MAX, so it is read as a double, which holds it exactly.
  EXPECT_EQ(num("big").kind, JsonNumber::Kind::F64);
  EXPECT_EQ(num("big").f, 18446744073709551616.0);
  // Underflow reads as zero, whereas overflow such as 1e400 is an error in the cases above.
  EXPECT_EQ(num("tiny").f, 0.0);
  ASSERT_EQ(v->find("b")->items().size(), 3u);
  EXPECT_TRUE(v->find("b")->items()[2].is_null());
  EXPECT_TRUE(v->find("o")->is_object());
  // find gives nullptr for an absent key rather than failing.
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(JsonSyntax, ObjectsKeepKeyOrderAndTheLastValueOfARepeatedKey) {
  auto v = JsonValue::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  // "b" appears twice, so there are only two members; it keeps the first place and now holds 3.
  ASSERT_EQ(v->members().size(), 2u);
  EXPECT_EQ(v->members()[0].first, "b");
  EXPECT_EQ(v->members()[0].second.as_number().u, 3u);
  EXPECT_EQ(v->members()[1].first, "a");
  EXPECT_EQ(v->members()[1].second.as_number().u, 2u);

  // Past the size where the parser switches to an index, the same rule holds.
  std::string text = "{";
  // Writes keys k0 to k39, each followed by a comma so the next piece can continue the object.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeating k3 and k30 with string values closes the object. The count stays at 40, and k30
  // keeps index 30.
  text += "\"k3\":\"x\",\"k30\":\"y\"}";
  auto big = JsonValue::parse(text);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->members().size(), 40u);
  EXPECT_EQ(big->find("k3")->as_string(), "x");
  EXPECT_EQ(big->find("k30")->as_string(), "y");
  EXPECT_EQ(big->members()[30].first, "k30");
}

}  // namespace
}  // namespace nimbra
