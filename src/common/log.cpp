/*
 * Escapes a log line into one record, so quoted text cannot break lines or send terminal controls,
 * and writes that record to standard error.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>

#include "common/path.h"

namespace nimbra {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

}  // namespace

std::string log_record(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    // Printable ASCII is kept; only the backslash is doubled so that no escape below can be
    // forged.
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        append_byte_escape(out, c);
      }
      ++i;
      continue;
    }
    // Non-ASCII bytes use the UTF-8 check from path.cpp: 0 means this byte starts no valid
    // sequence.
    const size_t n = utf8_sequence_length(line, i);
    if (n == 0) {
      // Only the bad byte is escaped ("\xff"); scanning resumes at the next byte.
      append_byte_escape(out, c);
      ++i;
    } else if (n == 2 && c == 0xc2 && static_cast<unsigned char>(line[i + 1]) < 0xa0) {
      // U+0080..U+009F: the second byte is 0x80 + (code point - 0x80).
      const auto low = static_cast<unsigned char>(line[i + 1]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xf];
      i += 2;
    } else {
      // Valid printable non-ASCII, e.g. a three-byte CJK letter, is copied whole.
      out.append(line.substr(i, n));
      i += n;
    }
  }
  out += '\n';
  return out;
}

void log_line(std::string_view line) {
  const std::string record = log_record(line);
  const char* p = record.data();
  size_t left = record.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // An interrupted write is retried; a partial write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to; the work goes on
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace nimbra
