// The one JSON writer of the program: compact output (no spaces, no line breaks), strings escaped
// the RFC 8259 way with everything that needs no escape left as UTF-8, numbers in the forms the
// page and the files expect.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// Appends `text` as a JSON string: '"' and '\' escaped with a backslash, \b \t \n \f \r, every
// other byte below 0x20 as \u00xx with lower-case hex digits; everything else, '/', U+007F and
// non-ASCII included, unchanged. The text is expected to be UTF-8; it is copied byte for byte.
void append_json_string(std::string& out, std::string_view text);
std::string json_quote(std::string_view text);

// The shortest text that reads back as the same double, laid out as ryu lays it out: plain
// decimal with ".0" for whole numbers below 1e16 ("2048.0", "0.001"), exponent form outside
// that range ("1e16", "1.5e-7"). Only finite values; see append_json_double for the rest.
std::string format_double_shortest(double value);
// A double as a JSON number; NaN and the infinities, which JSON cannot hold, as null.
void append_json_double(std::string& out, double value);

// Builds one compact JSON text. Commas and colons are placed by the writer; the caller only
// states the structure. Misuse (a value where a key must come) is a programming error and is not
// diagnosed.
class JsonWriter {
 public:
  // Where a writer in pieces hands its text.
  using Sink = std::function<void(std::string_view)>;

  // Holds the whole text, for take().
  JsonWriter() = default;
  // Hands the text to `sink` in pieces of about `piece` bytes while writing, for documents too
  // big to build whole first; flush() hands over the rest. Their concatenation is the text
  // the writer would have held.
  JsonWriter(Sink sink, size_t piece);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& number(uint64_t value);
  JsonWriter& number(int64_t value);
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();

  std::string take() { return std::move(out_); }
  // With a sink: hands it what is not handed over yet.
  void flush();

 private:
  void before_value();
  // Both integer forms of number(): the decimal digits, a minus sign before a negative value.
  template <typename Integer>
  JsonWriter& integer(Integer value);
  std::string out_;
  Sink sink_;
  size_t piece_ = 0;
  // One entry per open container: whether the next item is its first.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace nimbra
