// Log lines on standard error: plain text, no time stamp or level, written with one system call
// each so lines of concurrent workers never interleave.
//
// Whatever a line quotes (a version from the patch list, a path, a server's error text) is
// escaped where the line is written, so that no quoted text can start a line of its own or
// reach the terminal as a control sequence. The escaped line:
//   - a backslash becomes "\\", so that an escape below can never be forged by the text;
//   - line feed, carriage return and tab become "\n", "\r" and "\t";
//   - every other C0 control (0x00-0x1f) and DEL (0x7f) becomes "\x" and two lower-case hex
//     digits ("\x1b");
//   - a C1 control (U+0080-U+009F, which some terminals obey like ESC sequences) becomes "\u"
//     and four hex digits ("\u009b");
//   - a byte that is not part of valid UTF-8 becomes "\x" and its two hex digits ("\xff");
//   - everything else, all printable UTF-8 included, is kept as it is.
// The record written is the escaped line and one line feed: one call, one line. A line without
// backslashes or control characters (every fixed text of the launcher) is written unchanged.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// The bytes that log_line writes for `line`: the escaped line and a line feed.
std::string log_record(std::string_view line);

// Writes log_record(line) to standard error in one write. Thread-safe; never fails (with no
// standard error the line is lost and the work goes on).
void log_line(std::string_view line);

}  // namespace nimbra
