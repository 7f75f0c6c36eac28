#include "common/unicode.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(UnicodeLowercase, FullMappingWithoutLocale) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"C:\\Program Files", "c:\\program files"},
      {"\xC3\x84PFEL", "\xC3\xA4pfel"},  // ÄPFEL
      // İ has no single lower-case letter: i followed by a combining dot above.
      {"\xC4\xB0", "i\xCC\x87"},
      // Capital sigma: final form at the end of a word, ordinary form inside it.
      {"\xCE\x9F\xCE\xA3\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83\xCE\xBF\xCF\x82"},  // ΟΣΟΣ -> οσος
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},                  // ПРИ
      // Plain I stays i (no Turkish dotless ı under any locale).
      {"INFO", "info"},
      {"\xEA\xB2\x8C\xEC\x9E\x84", "\xEA\xB2\x8C\xEC\x9E\x84"},  // Korean has no case
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in;
}

TEST(UnicodeLowercase, EveryAsciiCharacterMapsAsInTheCLocale) {
  std::string in, out;
  for (int c = 0; c < 128; ++c) {
    in.push_back(static_cast<char>(c));
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  EXPECT_EQ(unicode_lowercase(in), out);
  // One non-ASCII letter anywhere takes the whole text through the full mapping.
  EXPECT_EQ(unicode_lowercase(in + "\xC3\x84"), out + "\xC3\xA4");
}

TEST(UnicodeLowercase, LongTextGrowsBeyondFirstGuess) {
  // Every İ (2 bytes) becomes 3 bytes: the output outgrows the first buffer.
  std::string in, out;
  for (int i = 0; i < 5000; ++i) {
    in += "\xC4\xB0";
    out += "i\xCC\x87";
  }
  EXPECT_EQ(unicode_lowercase(in), out);
}

TEST(Utf8CharCount, CountsScalarValues) {
  EXPECT_EQ(utf8_char_count(""), 0u);
  EXPECT_EQ(utf8_char_count("abc"), 3u);
  EXPECT_EQ(utf8_char_count("\xEA\xB2\x8C\xEF\xBF\xBD\xF0\x9F\x98\x80"), 3u);
}

}  // namespace
}  // namespace nimbra
