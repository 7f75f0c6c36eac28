/*
 * Reads JSON text in place as a pull parser: the caller asks for each value in the order it
 * expects (read_bool, read_u64, read_string, skip_value), opens a container with enter once
 * peek_value shows its bracket, walks it with next_element, or next_key and expect_colon, closes
 * it with leave_array or leave_object, and ends with finish. Every call shares pos_, the next
 * unread byte, and the failed_ latch: the first failure records its text, line and column, and
 * each later call just returns false. first_ and first_stack_ track whether a container's first
 * item is still to come, and depth_left_ bounds the nesting.
 */
#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/ascii.h"
#include "common/byte_scan.h"
#include "common/path.h"

namespace nimbra {
namespace {

// Encodes one code point as one to four UTF-8 bytes; scan_escape combines surrogate pairs before
// calling, so only scalar values arrive. Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string describe_found_string(std::string_view s) {
  std::string out = "string \"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // 0x100 is beyond any byte, so it marks that no control was found.
    uint32_t control = 0x100;  // none
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {  // U+0080..U+009F
        control = d;
        ++i;
      }
    }
    if (control != 0x100) {
      // Lower-case hex without leading zeros; pushed a character at a time, as GCC 12 at -O3
      // reports a false overlapping copy for an append of a to_chars buffer here.
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u{";
      if (control >= 0x10) out.push_back(kHex[control >> 4]);
      out.push_back(kHex[control & 0xF]);
      out += "}";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

// Names a number as the text held it, for type errors: integers by their exact value, doubles
// through format_double_shortest.
std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::F64:
      break;
  }
  return "floating point `" + format_double_shortest(n.f) + "`";
}

// ---- errors
// --------------------------------------------------------------------------------------

bool JsonReader::fail_at(size_t offset, std::string description) {
  // Only the first failure is recorded; a later one leaves error_ unchanged and returns false.
  if (failed_) return false;
  failed_ = true;
  // fail_peek passes pos_ + 1, which can be one past the end; the clamp keeps the scan inside the
  // text.
  offset = std::min(offset, text_.size());
  size_t line_start = 0, line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_.description = std::move(description);
  error_.has_position = true;
  error_.line = line;
  error_.column = offset - line_start;
  return false;
}

bool JsonReader::fail_here(std::string description) {
  return fail_at(pos_, std::move(description));
}

// Reports the byte under pos_ as a one-based column: for "[1,]" with pos_ 3 on the bracket, offset
// 4 gives column 4.
bool JsonReader::fail_peek(std::string description) {
  return fail_at(pos_ + 1, std::move(description));
}

bool JsonReader::fail_after_whitespace(std::string description) {
  skip_whitespace();
  return fail_here(std::move(description));
}

// ---- tokens
// ----------------------------------------------------------------------------------------

void JsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

bool JsonReader::finish() {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ < text_.size()) return fail_peek("trailing characters");
  return true;
}

// Leaves pos_ on the value's first byte without consuming it, so the caller can dispatch on it;
// end of text is a failure.
bool JsonReader::peek_value(char& c) {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  c = text_[pos_];
  return true;
}

// After the first letter of true, false or null.
bool JsonReader::expect_ident(std::string_view rest) {
  // Each byte is consumed before it is compared, so for "nul!" the failure points just after the
  // '!'.
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool JsonReader::take_null(bool& was_null) {
  if (failed_) return false;
  skip_whitespace();
  // Anything but 'n' is left unread and answers true with was_null false; an 'n' commits to null,
  // so "nope" fails.
  was_null = pos_ < text_.size() && text_[pos_] == 'n';
  if (!was_null) return true;
  ++pos_;
  return expect_ident("ull");
}

// At '-' or a digit. With `out`, the value is computed as well; without, only the form is checked
// (skipped values never fail for their range).
bool JsonReader::scan_number(JsonNumber* out) {
  // Requires pos_ on '-' or a digit. A zero followed by a digit, as in "01", is refused, and a
  // lone "-" at the end of the text is EOF.
  const size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
  char first = text_[pos_++];
  uint64_t significand = 0;
  bool fits = true;  // the integer digits fit in u64
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    // Nineteen digits always fit; the overflow test is needed only from the twentieth on.
    const size_t unchecked_end = std::min(text_.size(), pos_ + 18);
    while (pos_ < unchecked_end && is_digit(text_[pos_])) {
      significand = significand * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      ++pos_;
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Once the significand would pass UINT64_MAX it stays frozen and the remaining digits are
      // only consumed; fits false then sends the token to from_chars, so 18446744073709551616
      // becomes F64.
      if (fits && significand > (UINT64_MAX - digit) / 10) fits = false;
      if (fits) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  bool is_float = !fits;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    size_t digits_start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // A point needs a digit after it: "1." fails at the next byte, or as EOF at the end of the
    // text.
    if (pos_ == digits_start) {
      if (pos_ < text_.size()) return fail_peek("invalid number");
      return fail_peek("EOF while parsing a value");
    }
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    // "1e+" at the end of the text is EOF; "1ex" is an invalid number.
    if (!is_digit(text_[pos_++])) return fail_here("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (!out) return true;

  if (!is_float) {
    if (!negative) {
      out->kind = JsonNumber::Kind::U64;
      out->u = significand;
      return true;
    }
    // -0 and magnitudes beyond i64 become doubles.
    if (significand != 0 && significand <= uint64_t{1} << 63) {
      out->kind = JsonNumber::Kind::I64;
      // 2^63 cannot be negated as an int64_t, so "-9223372036854775808" is stored as INT64_MIN
      // directly.
      out->i = significand == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(significand);
      return true;
    }
  }
  out->kind = JsonNumber::Kind::F64;
  const char* first_char = text_.data() + start;
  auto res = std::from_chars(first_char, text_.data() + pos_, out->f);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; underflow reads as zero, overflow is
    // refused. The decimal exponent of the leading digit tells them apart.
    std::string_view t(first_char + negative, pos_ - start - negative);
    size_t e_at = t.find_first_of("eE");
    std::string_view mantissa = t.substr(0, e_at);
    long long exponent = 0;
    if (e_at != std::string_view::npos) {
      std::string_view e = t.substr(e_at + 1);
      bool e_negative = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      for (char c : e) {
        exponent = exponent * 10 + (c - '0');
        // The exponent stops growing past 10^8, which keeps the sum below from overflowing and
        // still decides its sign.
        if (exponent > 100000000) break;  // far beyond any double either way
      }
      if (e_negative) exponent = -exponent;
    }
    size_t point = mantissa.find('.');
    long long int_digits =
        static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
    size_t lead = mantissa.find_first_not_of("0.");
    long long lead_exponent;
    if (lead == std::string_view::npos) {
      // A mantissa of zeros alone cannot overflow; the sentinel forces the zero branch.
      lead_exponent = -1000000000;  // all zeros
    } else if (point == std::string_view::npos || lead < point) {
      // Lead digit before the point: "12.5e400" has lead 0 and two integer digits, so 10^1, and 1
      // + 400 > 0 is refused.
      lead_exponent = int_digits - static_cast<long long>(lead) - 1;
    } else {
      // Lead digit after the point: "0.00123e-400" has point 1 and lead 4, so 10^-3, and -403
      // reads as zero.
      lead_exponent = -static_cast<long long>(lead - point);
    }
    // Only out-of-range values get here; a positive sum means a value of at least 10, so an
    // overflow, and anything else was an underflow.
    if (lead_exponent + exponent > 0) return fail_here("number out of range");
    out->f = negative ? -0.0 : 0.0;
  }
  return true;
}

// With fewer than four bytes left, pos_ moves to the end and EOF is reported; otherwise all four
// are consumed before a bad digit fails, so the error points past them.
bool JsonReader::scan_hex4(uint32_t& value) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(text_[pos_ + k]);
    if (h < 0) ok = false;
    value = value * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) return fail_here("invalid escape");
  return true;
}

// After a backslash.
bool JsonReader::scan_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
  char c = text_[pos_++];
  char decoded;
  switch (c) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u': {
      uint32_t n;
      if (!scan_hex4(n)) return false;
      // A trailing surrogate with no leading one before it is refused.
      if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      if (n >= 0xD800 && n <= 0xDBFF) {
        // A leading surrogate must be followed at once by an escaped trailing one.
        for (char expected : {'\\', 'u'}) {
          if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
          if (text_[pos_++] != expected) return fail_here("unexpected end of hex escape");
        }
        uint32_t n2;
        if (!scan_hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
      }
      if (out) append_utf8(*out, n);
      return true;
    }
    default:
      return fail_here("invalid escape");
  }
  if (out) out->push_back(decoded);
  return true;
}

// Starts on the opening quote and ends past the closing one, appending decoded text to out without
// clearing it; with out null the string is only validated.
bool JsonReader::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  bool non_ascii = false;
  size_t run = pos_;
  for (;;) {
    // The plain run up to the next quote, backslash or control character; eight plain ASCII
    // bytes at a time where it can, byte by byte around anything else.
    while (pos_ < text_.size()) {
      pos_ = byte_scan::json_plain_end(text_.data(), pos_, text_.size());
      if (pos_ == text_.size()) break;
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      non_ascii |= c >= 0x80;
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a string");
    std::string_view plain = text_.substr(run, pos_ - run);
    // Runs are validated one at a time between escapes, and only when they held a byte of 0x80 or
    // more.
    if (non_ascii && !is_valid_utf8(plain)) {
      // Reported past the closing quote, or at the end of the text when there is none.
      size_t close = text_.find('"', pos_);
      return fail_at(close == std::string_view::npos ? text_.size() : close + 1,
                     "invalid unicode code point");
    }
    non_ascii = false;
    if (out) out->append(plain);
    char c = text_[pos_++];
    if (c == '"') return true;
    // The plain run stops only on a quote, a backslash or a byte below 0x20, so anything else here
    // is a raw control character.
    if (c != '\\')
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (!scan_escape(out)) return false;
    run = pos_;
  }
}

// Any other kind of value fails with an invalid type message naming what was found.
bool JsonReader::read_bool(bool& out) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c == 't' || c == 'f') {
    ++pos_;
    out = c == 't';
    return expect_ident(out ? "rue" : "alse");
  }
  return fail_invalid_type("a boolean");
}

bool JsonReader::read_u64(uint64_t& out) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '-' && !is_digit(c)) return fail_invalid_type("u64");
  JsonNumber n;
  if (!scan_number(&n)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::U64:
      out = n.u;
      return true;
    case JsonNumber::Kind::I64:
      // A negative integer fails as invalid value: "-1" gives invalid value: integer `-1`,
      // expected u64.
      return fail_here("invalid value: " + describe_number(n) + ", expected u64");
    case JsonNumber::Kind::F64:
      break;
  }
  // A double, including an integer too large for u64, fails as invalid type.
  return fail_here("invalid type: " + describe_number(n) + ", expected u64");
}

bool JsonReader::read_string(std::string& out) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '"') return fail_invalid_type("a string");
  out.clear();
  return scan_string(&out);
}

// Names the value at pos_ for a type error, consuming a scalar so the position follows it; a
// container is named unread. A malformed value reports its own error instead.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  std::string found;
  char c = text_[pos_];
  switch (c) {
    case 'n':
      ++pos_;
      if (!expect_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!expect_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!expect_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"':
      value_scratch_.clear();
      if (!scan_string(&value_scratch_)) return false;
      found = describe_found_string(value_scratch_);
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber n;
        if (!scan_number(&n)) return false;
        found = describe_number(n);
        break;
      }
      return fail_peek("expected value");
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// ---- containers ------------------------------------------------------------------------------

bool JsonReader::enter() {
  // Consumes the bracket under pos_. Each entry spends one unit of depth_left_ and each leave
  // returns it, so at 1 the next entry fails. The outer first_ is saved until leave.
  if (failed_) return false;
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  ++pos_;
  first_stack_.push_back(first_);
  first_ = true;
  return true;
}

// more false leaves pos_ on the ']' for leave_array to consume.
bool JsonReader::next_element(bool& more) {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    more = false;
    return true;
  }
  if (first_) {
    first_ = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek("expected `,` or `]`");
  ++pos_;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
  if (text_[pos_] == ']') return fail_peek("trailing comma");
  more = true;
  return true;
}

bool JsonReader::leave_array() {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ',') {
    // Elements beyond what a record takes.
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c != ']') return fail_peek("trailing characters");
  ++pos_;
  ++depth_left_;
  // Restores the outer container's first-item flag that enter saved.
  first_ = first_stack_.back();
  first_stack_.pop_back();
  return true;
}

// key views text_ or key_scratch_; a decoded key is overwritten by the next key that needs
// decoding, so it must be used before asking again.
bool JsonReader::next_key(std::string_view& key, bool& more) {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    more = false;
    return true;
  }
  if (first_) {
    first_ = false;
    if (c != '"') return fail_peek("key must be a string");
  } else {
    if (c != ',') return fail_peek("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) return fail_peek("EOF while parsing a value");
    c = text_[pos_];
    if (c == '}') return fail_peek("trailing comma");
    if (c != '"') return fail_peek("key must be a string");
  }
  // Keys of plain ASCII up to their closing quote are used in place; the rest (escapes,
  // control characters, non-ASCII) are checked and decoded into the scratch buffer.
  const size_t start = pos_ + 1;
  const size_t end = byte_scan::json_plain_end(text_.data(), start, text_.size());
  // The in-place path holds only when the run ends on the closing quote; otherwise scan_string
  // rescans the key from its opening quote.
  if (end < text_.size() && text_[end] == '"') {
    pos_ = end + 1;
    key = text_.substr(start, end - start);
    more = true;
    return true;
  }
  key_scratch_.clear();
  if (!scan_string(&key_scratch_)) return false;
  key = key_scratch_;
  more = true;
  return true;
}

bool JsonReader::expect_colon() {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing an object");
  if (text_[pos_] != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

bool JsonReader::leave_object() {
  if (failed_) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek("EOF while parsing an object");
  char c = text_[pos_];
  // Unlike leave_array, a comma here is a trailing comma whatever follows it.
  if (c == ',') return fail_peek("trailing comma");
  if (c != '}') return fail_peek("trailing characters");
  ++pos_;
  ++depth_left_;
  first_ = first_stack_.back();
  first_stack_.pop_back();
  return true;
}

// Consumes one value without decoding it, recursing through containers with enter, so skipped
// nesting counts against the same depth limit.
bool JsonReader::skip_value() {
  char c = 0;
  if (!peek_value(c)) return false;
  switch (c) {
    case 'n':
      ++pos_;
      return expect_ident("ull");
    case 't':
      ++pos_;
      return expect_ident("rue");
    case 'f':
      ++pos_;
      return expect_ident("alse");
    case '"':
      return scan_string(nullptr);
    case '[': {
      if (!enter()) return false;
      for (;;) {
        bool more;
        if (!next_element(more)) return false;
        if (!more) break;
        if (!skip_value()) return false;
      }
      return leave_array();
    }
    case '{': {
      if (!enter()) return false;
      for (;;) {
        bool more;
        std::string_view key;
        if (!next_key(key, more)) return false;
        if (!more) break;
        if (!expect_colon() || !skip_value()) return false;
      }
      return leave_object();
    }
    default:
      // Numbers are checked for form only, so any magnitude skips.
      if (c == '-' || is_digit(c)) return scan_number(nullptr);
      return fail_peek("expected value");
  }
}

}  // namespace nimbra
