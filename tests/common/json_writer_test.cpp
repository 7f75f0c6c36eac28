/*
 * Checks the text the writer produces: string quoting, the shortest form of doubles, the chained
 * builder's compact output, output handed in pieces to a sink, and a parsed tree written back.
 * Most cases read the written text again with JsonValue::parse and compare it with what went in,
 * so writer and reader are held to each other.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "common/json_value.h"
#include "support/compact_json.h"

namespace nimbra {
namespace {

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"plain /path/ä€😀", "\"plain /path/ä€😀\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a\x1e"
       "b",
       R"("a\u001eb")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_quote(c.text), c.json);
    // Reading the written text gives the original back.
    auto back = JsonValue::parse(c.json);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->as_string(), c.text);
  }
}

// Integral values keep a trailing .0 up to 1e15, and exponent form starts at 1e16. Small values
// stay plain down to 0.00001 and use an exponent from 1e-6. Exponents have no plus sign and no
// padding.
TEST(JsonWriter, DoublesInShortestForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2048.0, "2048.0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e16, "1.25e16"},
      {1e21, "1e21"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {DBL_MAX, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double_shortest(c.value), c.text);
    auto back = JsonValue::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    // Every text has a point or an exponent, so it reads back as a double that must equal the
    // value exactly.
    EXPECT_EQ(back->as_number().f, c.value) << c.text;
  }
  // NaN and both infinities are each appended as null, with nothing between them.
  std::string out;
  append_json_double(out, std::nan(""));
  append_json_double(out, std::numeric_limits<double>::infinity());
  append_json_double(out, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "nullnullnull");
}

TEST(JsonWriter, CompactStructure) {
  JsonWriter w;
  w.begin_object()
      .key("dir")
      .string("/g")
      .key("hasGame")
      .boolean(false)
      .key("freeBytes")
      .number(uint64_t{18446744073709551615u})
      .key("n")
      .number(int64_t{-3})
      .key("list")
      .begin_array()
      .begin_array()
      .end_array()
      .begin_object()
      .end_object()
      .null()
      .number(1.0)
      .end_array()
      .key("problem")
      .null()
      .end_object();
  EXPECT_EQ(w.take(), R"({"dir":"/g","hasGame":false,"freeBytes":18446744073709551615,"n":-3,)"
                      R"("list":[[],{},null,1.0],"problem":null})");
}

TEST(JsonWriter, PiecesHandedToASinkMakeTheSameText) {
  const auto write = [](JsonWriter& w) {
    w.begin_object().key("files").begin_object();
    for (int i = 0; i < 50; ++i) {
      w.key("Data/f" + std::to_string(i) + "\n\"q\"");
      w.begin_array().number(uint64_t(i)).string("\xC3\xA9").boolean(i % 2).null().end_array();
    }
    w.end_object().key("n").number(-1.5).end_object();
  };
  JsonWriter whole;
  write(whole);
  const std::string expected = whole.take();
  // Piece sizes run from one byte up to 1 MiB, which is larger than the whole text.
  for (size_t piece : {1u, 5u, 64u, 1u << 20}) {
    std::string joined;
    size_t calls = 0;
    JsonWriter w(
        [&](std::string_view text) {
          EXPECT_FALSE(text.empty());
          joined += text;
          ++calls;
        },
        piece);
    write(w);
    w.flush();
    EXPECT_EQ(joined, expected) << piece;
    // The text is split across calls exactly when the piece size is below its length. At 1 MiB it
    // arrives in a single call.
    EXPECT_EQ(calls > 1, piece < expected.size()) << piece;
  }
}

TEST(JsonWriter, TreeRoundTrip) {
  // A tree written back, as the command runner prints an answer it read.
  const char* text =
      R"({"a":[1,-2,3.5,true,false,null,"x\u0001\"\\/"],"b":{},"c":[],"d":{"e":1e300}})";
  auto v = JsonValue::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(test::compact_json(*v),
            R"({"a":[1,-2,3.5,true,false,null,"x\u0001\"\\/"],"b":{},"c":[],"d":{"e":1e300}})");
  auto again = JsonValue::parse(test::compact_json(*v));
  ASSERT_TRUE(again);
  // Writing the re-read tree gives the same text again, so the output is a fixed point of reading
  // and writing.
  EXPECT_EQ(test::compact_json(*again), test::compact_json(*v));
}

}  // namespace
}  // namespace nimbra
