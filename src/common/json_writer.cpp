/*
 * Turns values into compact JSON text: strings with the fewest escapes, doubles in their shortest
 * round-trip form, and a JsonWriter that places commas and colons itself. Every value-producing
 * call goes through before_value, which may first hand the buffer to the sink, then either
 * consumes a pending key or writes the comma that separates items. Each open container pushes one
 * entry onto first_ and its closing call pops it, so begin and end calls must pair up for the
 * separators to come out right.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>

#include "common/byte_scan.h"

namespace nimbra {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    while (text.size() - i >= 8 && byte_scan::json_unescaped8(text.data() + i)) i += 8;
    // The block skip above can carry i to the end of the text; the pending run is then copied
    // after the loop.
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes that need no escape are only counted into the pending run and copied with one append
    // later.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The run so far is copied before the escape so the output keeps the input's byte order.
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string format_double_shortest(double value) {
  // Zero takes this early exit, with its sign kept through signbit: -0.0 gives "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // to_chars in scientific form gives the shortest round-trip digits d.ddd and the exponent;
  // the layout below is then chosen from the digit count and the decimal point's place.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  // from_chars does not accept a leading '+', so the sign is stripped first; "e-07" parses as -7.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // value = 0.DIGITS x 10^point
  // Examples: 2048 is "2.048e+03", so digits "2048", point 4, length 4, giving "2048.0"; 1e16 has
  // point 17 and falls to the exponent form "1e16".
  if (point >= length && point <= 16) {
    out += digits;
    out.append(point - length, '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, point);
    out.push_back('.');
    out.append(digits, point);
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += format_double_shortest(value);
}

JsonWriter::JsonWriter(Sink sink, size_t piece) : sink_(std::move(sink)), piece_(piece) {
  // The extra quarter leaves room for the value written after the size check crosses piece_.
  out_.reserve(piece_ + piece_ / 4);
}

void JsonWriter::flush() {
  // Without a sink this does nothing; the text stays for take().
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void JsonWriter::before_value() {
  // Pieces are only cut before a value, so each handed piece is at least piece_ bytes, not exactly
  // that.
  if (sink_ && out_.size() >= piece_) flush();
  // A key already wrote any comma, so its value writes none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value takes no comma.
  if (first_.empty()) return;
  // E.g. [1,2]: the first number finds true and writes no comma; the second finds false and writes
  // ','.
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // The comma between members goes before the key; after_key_ then stops the member's value from
  // writing another.
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

template <typename Integer>
JsonWriter& JsonWriter::integer(Integer value) {
  before_value();
  char buf[24];  // the 20 digits of 2^64 - 1, or a sign and the 19 of -2^63
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  return *this;
}

JsonWriter& JsonWriter::number(uint64_t value) {
  return integer(value);
}

JsonWriter& JsonWriter::number(int64_t value) {
  return integer(value);
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  append_json_double(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

}  // namespace nimbra
