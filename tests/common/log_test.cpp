#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace nimbra {
namespace {

TEST(LogRecord, EscapesEveryControlAndBackslashAndKeepsPrintableText) {
  struct Case {
    std::string line, record;
  } cases[] = {
      {"[updater] 3.1.4 up to date (2 files written)",
       "[updater] 3.1.4 up to date (2 files written)\n"},
      {"", "\n"},
      // A quoted text cannot start a line of its own...
      {"[updater] 1.0\n[updater] update failed: fake",
       "[updater] 1.0\\n[updater] update failed: fake\n"},
      {"a\r\nb\tc", "a\\r\\nb\\tc\n"},
      // ...nor forge the escape of one: the backslash is escaped first.
      {"1.0\\n[updater] x", "1.0\\\\n[updater] x\n"},
      {"C:\\Games\\", "C:\\\\Games\\\\\n"},
      // The rest of C0 and DEL as two hex digits, NUL included.
      {std::string("a\0b", 3), "a\\x00b\n"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m\n"},
      {"\x01\x07\x08\x0b\x0c\x1f\x7f", "\\x01\\x07\\x08\\x0b\\x0c\\x1f\\x7f\n"},
      {" ~", " ~\n"},
      // C1 controls (U+0080..U+009F) as code points; U+00A0 and beyond are kept.
      {"\xC2\x80 \xC2\x85 \xC2\x9B"
       "2J \xC2\x9F",
       "\\u0080 \\u0085 \\u009b2J \\u009f\n"},
      {"\xC2\xA0\xC3\xA9\xE2\x80\xA8\xF0\x9F\x8E\xAE",
       "\xC2\xA0\xC3\xA9\xE2\x80\xA8\xF0\x9F\x8E\xAE\n"},
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\n"},
      // Bytes outside valid UTF-8 each as their hex, a lone C1 byte and a truncated sequence too.
      {"a\x9B"
       "b",
       "a\\x9bb\n"},
      {"\xFF\xFE", "\\xff\\xfe\n"},
      {"x\xE2\x82", "x\\xe2\\x82\n"},
      {"\xC0\xAF", "\\xc0\\xaf\n"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_record(c.line), c.record) << testing::PrintToString(c.line);
  }
}

TEST(LogRecord, EveryRecordIsOneLineOfPrintableBytes) {
  // All 256 bytes, alone and between text: nothing below 0x20 but the final line feed, no DEL.
  for (int b = 0; b < 256; ++b) {
    std::string line = "x";
    line += static_cast<char>(b);
    line += 'y';
    const std::string record = log_record(line);
    ASSERT_EQ(record.back(), '\n');
    for (size_t i = 0; i + 1 < record.size(); ++i) {
      const auto c = static_cast<unsigned char>(record[i]);
      EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << b << " left " << int(c) << " in the record";
    }
  }
}

TEST(LogLine, WritesTheRecordToStandardError) {
  test::TempDir tmp;
  const Path file = tmp / "stderr";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fd, STDERR_FILENO);
  log_line("[launcher] one");
  log_line("[launcher] two\n[launcher] three");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  EXPECT_EQ(test::read_file(file), "[launcher] one\n[launcher] two\\n[launcher] three\n");
}

}  // namespace
}  // namespace nimbra
