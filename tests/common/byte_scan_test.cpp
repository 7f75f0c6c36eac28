// The reader, the writer and the UTF-8 checks pass over plain runs eight bytes at a time. Each
// byte that needs attention is put at every place around one and two eight-byte words (and
// after a long plain run), so a word test that misses a byte in some lane, or a run that skips
// past the end of the text, shows as a wrong value or a wrong error place.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/json.h"
#include "common/path.h"

namespace nimbra {
namespace {

// Places 0..17 and one past a run of 40 plain bytes.
std::vector<size_t> places() {
  std::vector<size_t> out;
  for (size_t p = 0; p < 18; ++p) out.push_back(p);
  out.push_back(41);
  return out;
}

// `before` plain bytes, then `middle`, then 11 plain bytes.
std::string around(size_t before, std::string_view middle) {
  return std::string(before, 'a') + std::string(middle) + std::string(11, 'z');
}

// '"', `text`, then `close`. Built by appending: GCC 12 at -O3 takes `"\"" + std::string(...)`
// for an overlapping copy (-Wrestrict, a false positive).
std::string in_quotes(std::string_view text, std::string_view close = "\"") {
  std::string out = "\"";
  out.append(text).append(close);
  return out;
}

std::string error_text(const Result<std::string, JsonError>& r) {
  return r ? "(parsed: " + *r + ")" : r.error().text();
}

std::string at_column(std::string description, size_t column) {
  return description + " at line 1 column " + std::to_string(column);
}

TEST(ByteScan, StringValuesDecodeEveryByteThatNeedsAttentionAtEveryPlace) {
  struct Case {
    std::string raw;      // as written inside the quotes
    std::string decoded;  // its value
  } cases[] = {
      {R"(\n)", "\n"},
      {R"(\")", "\""},
      {R"(\\)", "\\"},
      {R"(\u00e9)", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},                  // two-byte UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte UTF-8
      {"\x7F", "\x7F"},                          // DEL needs no escape
      {" !#[]~", " !#[]~"},                      // neighbours of '"' and '\'
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (size_t p : places()) {
    for (const auto& c : cases) {
      const std::string text = in_quotes(around(p, c.raw));
      EXPECT_EQ(error_text(parse_json<std::string>(text)), "(parsed: " + around(p, c.decoded) + ")")
          << "at " << p << ": " << text;
    }
  }
}

TEST(ByteScan, StringErrorsArePlacedAtTheOffendingByteAtEveryPlace) {
  for (size_t p : places()) {
    // The opening quote is byte 0, the byte of interest byte p + 1.
    const std::string control = in_quotes(around(p, "\x1F"));
    EXPECT_EQ(error_text(parse_json<std::string>(control)),
              at_column("control character (\\u0000-\\u001F) found while parsing a string", p + 2))
        << p;
    const std::string nul = in_quotes(around(p, std::string(1, '\0')));
    EXPECT_EQ(error_text(parse_json<std::string>(nul)),
              at_column("control character (\\u0000-\\u001F) found while parsing a string", p + 2))
        << p;
    // Invalid UTF-8 is reported past the closing quote.
    const std::string invalid = in_quotes(around(p, "\xFF"));
    EXPECT_EQ(error_text(parse_json<std::string>(invalid)),
              at_column("invalid unicode code point", invalid.size()))
        << p;
    // A quote inside ends the string early.
    const std::string early = in_quotes(std::string(p, 'a'), "\"zz\"");
    EXPECT_EQ(error_text(parse_json<std::string>(early)), at_column("trailing characters", p + 3))
        << p;
    // No closing quote: the text ends inside the run.
    const std::string open = in_quotes(std::string(p, 'a'), "");
    EXPECT_EQ(error_text(parse_json<std::string>(open)),
              at_column("EOF while parsing a string", p + 1))
        << p;
  }
}

TEST(ByteScan, KeysInPlaceAndDecodedAgreeAtEveryPlace) {
  using Map = std::map<std::string, uint64_t>;
  struct Case {
    std::string raw, decoded;
  } cases[] = {
      {"", ""},
      {R"(\t)", "\t"},
      {R"(\")", "\""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (size_t p : places()) {
    for (const auto& c : cases) {
      const std::string key = around(p, c.raw);
      auto parsed = parse_json<Map>("{\"" + key + "\":1,\"k\":2}");
      ASSERT_TRUE(parsed) << parsed.error().text();
      EXPECT_EQ(*parsed, (Map{{around(p, c.decoded), 1}, {"k", 2}})) << p << ": " << key;
    }
    const std::string control = "{\"" + around(p, "\x01") + "\":1}";
    auto bad = parse_json<Map>(control);
    ASSERT_FALSE(bad) << control;
    EXPECT_EQ(bad.error().text(),
              at_column("control character (\\u0000-\\u001F) found while parsing a string", p + 3));
    // A key whose text ends before its closing quote.
    auto open = parse_json<Map>("{\"" + std::string(p, 'a'));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().text(), at_column("EOF while parsing a string", p + 2));
  }
}

TEST(ByteScan, WriterEscapesEveryByteThatNeedsItAtEveryPlace) {
  struct Case {
    std::string text, written;
  } cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\n", R"(\n)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1F", R"(\u001f)"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xFF"},  // copied byte for byte
      {"\x80\x9F\xA0", "\x80\x9F\xA0"},
  };
  for (size_t p : places()) {
    for (const auto& c : cases) {
      EXPECT_EQ(json_quote(around(p, c.text)), in_quotes(around(p, c.written))) << p;
    }
  }
}

TEST(ByteScan, Utf8CheckAndRepairAtEveryPlace) {
  for (size_t p : places()) {
    const std::string valid = around(p, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(is_valid_utf8(valid)) << p;
    EXPECT_EQ(utf8_lossy(valid), valid) << p;
    for (std::string bad : {"\xFF", "\x80", "\xC3", "\xE2\x82"}) {
      const std::string text = around(p, bad);
      EXPECT_FALSE(is_valid_utf8(text)) << p;
      EXPECT_EQ(utf8_lossy(text), around(p, "\xEF\xBF\xBD")) << p;
    }
    // A sequence cut off by the end of the text.
    const std::string cut = std::string(p, 'a') + "\xE2\x82";
    EXPECT_FALSE(is_valid_utf8(cut)) << p;
    EXPECT_EQ(utf8_lossy(cut), std::string(p, 'a') + "\xEF\xBF\xBD") << p;
  }
}

TEST(ByteScan, WholeNumbersOfEveryLengthUpToAndPastTheLargestU64) {
  // Up to nineteen digits are read without an overflow test; from the twentieth on, with one.
  std::string nines, pattern;
  for (int digits = 1; digits <= 19; ++digits) {
    nines += '9';
    pattern += static_cast<char>('1' + digits % 9);
    for (const std::string& text : {nines, pattern}) {
      auto r = parse_json<uint64_t>(text);
      ASSERT_TRUE(r) << text << ": " << r.error().text();
      EXPECT_EQ(*r, std::stoull(text)) << text;
    }
  }
  struct Case {
    std::string text, outcome;
  } cases[] = {
      {"10000000000000000000", "10000000000000000000"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"18446744073709551620",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"99999999999999999999",
       "invalid type: floating point `1e20`, expected u64 at line 1 column 20"},
      {"184467440737095516150",
       "invalid type: floating point `1.844674407370955e20`, expected u64 at line 1 column 21"},
      {"00", "invalid number at line 1 column 2"},
      {"1234567890123456789x", "trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto r = parse_json<uint64_t>(c.text);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().text(), c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace nimbra
