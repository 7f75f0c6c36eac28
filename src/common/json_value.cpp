/*
 * Parses one JSON text into a generic JsonValue tree through the strict JsonReader, so it has the
 * same errors and the same nesting limit; it also writes such a tree back through JsonWriter and
 * decodes single values into bool or string. JsonValueParser is a friend of JsonReader, which lets
 * it call scan_number and fail_peek directly. read recurses once per nested value. Object members
 * keep the order in which each key first appears.
 */
#include "common/json_value.h"

#include <unordered_map>

namespace nimbra {

class JsonValueParser {
 public:
  // Objects with up to this many members find an earlier copy of a key by a linear scan. Larger
  // objects use a hash index instead.
  static constexpr size_t kLinearLimit = 16;

  explicit JsonValueParser(std::string_view text) : r_(text) {}

  bool read(JsonValue& v) {
    char c = 0;
    if (!r_.peek_value(c)) return false;
    switch (c) {
      case 'n': {
        // The peek already saw 'n', so only the error result matters here: take_null consumes the
        // literal and reports a malformed one.
        bool was_null;
        v.kind_ = JsonValue::Kind::Null;
        return r_.take_null(was_null);
      }
      case 't':
      case 'f':
        v.kind_ = JsonValue::Kind::Bool;
        return r_.read_bool(v.bool_);
      case '"':
        v.kind_ = JsonValue::Kind::String;
        return r_.read_string(v.string_);
      case '[': {
        v.kind_ = JsonValue::Kind::Array;
        if (!r_.enter()) return false;
        for (;;) {
          bool more;
          if (!r_.next_element(more)) return false;
          if (!more) break;
          v.items_.emplace_back();
          if (!read(v.items_.back())) return false;
        }
        return r_.leave_array();
      }
      case '{': {
        v.kind_ = JsonValue::Kind::Object;
        if (!r_.enter()) return false;
        // Keys are looked up by a linear scan while the object is small, through an index after.
        std::unordered_map<std::string, size_t> index;
        for (;;) {
          bool more;
          std::string_view key;
          if (!r_.next_key(key, more)) return false;
          if (!more) break;
          std::string owned(key);
          JsonValue member;
          if (!r_.expect_colon() || !read(member)) return false;
          size_t at = v.members_.size();
          if (v.members_.size() <= kLinearLimit) {
            for (size_t i = 0; i < v.members_.size(); ++i)
              if (v.members_[i].first == owned) at = i;
            if (at == v.members_.size() && at == kLinearLimit)
              for (size_t i = 0; i < at; ++i) index.emplace(v.members_[i].first, i);
          } else if (auto it = index.find(owned); it != index.end()) {
            at = it->second;
          }
          // A repeated key replaces the earlier value but keeps the position where that key first
          // appeared.
          if (at < v.members_.size()) {
            v.members_[at].second = std::move(member);
          } else {
            if (at >= kLinearLimit) index.emplace(owned, at);
            v.members_.emplace_back(std::move(owned), std::move(member));
          }
        }
        return r_.leave_object();
      }
      default:
        // Numbers go straight to scan_number, which keeps the u64/i64/f64 kind so that write can
        // reproduce integers exactly.
        if (c == '-' || (c >= '0' && c <= '9')) {
          v.kind_ = JsonValue::Kind::Number;
          return r_.scan_number(&v.number_);
        }
        // Any other first byte is an error, placed just past that byte.
        return r_.fail_peek("expected value");
    }
  }

  JsonReader r_;
};

// The whole text must be one value with only white space after it. The reader's first error is
// returned.
Result<JsonValue, JsonError> JsonValue::parse(std::string_view text) {
  JsonValueParser parser(text);
  JsonValue value;
  if (!parser.read(value) || !parser.r_.finish()) return Err{parser.r_.error()};
  return value;
}

// Linear scan that returns the first member with that key, or nullptr.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

void JsonValue::write(JsonWriter& w) const {
  switch (kind_) {
    case Kind::Null:
      w.null();
      break;
    case Kind::Bool:
      w.boolean(bool_);
      break;
    case Kind::Number:
      // Each number is written in the kind it was read as, so 5 stays an integer and 1.5 stays a
      // double.
      switch (number_.kind) {
        case JsonNumber::Kind::U64:
          w.number(number_.u);
          break;
        case JsonNumber::Kind::I64:
          w.number(number_.i);
          break;
        case JsonNumber::Kind::F64:
          w.number(number_.f);
          break;
      }
      break;
    case Kind::String:
      w.string(string_);
      break;
    case Kind::Array:
      w.begin_array();
      for (const auto& item : items_) item.write(w);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, v] : members_) {
        w.key(k);
        v.write(w);
      }
      w.end_object();
      break;
  }
}

namespace {

// What "invalid type" messages call the value.
std::string describe_found(const JsonValue& v) {
  // Uses the reader's wording for each kind, e.g. a Bool holding true gives "boolean `true`".
  // Objects leave the switch and fall through to "map".
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Number:
      return describe_number(v.as_number());
    case JsonValue::Kind::String:
      return describe_found_string(v.as_string());
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      break;
  }
  return "map";
}

// For example, decoding null as a bool gives "invalid type: null, expected a boolean".
Err<std::string> invalid_type(const JsonValue& v, std::string_view expected) {
  return Err{"invalid type: " + describe_found(v) + ", expected " + std::string(expected)};
}

}  // namespace

// Only the Bool kind is accepted; a number such as 1 or a string "true" is refused.
template <>
Result<bool, std::string> decode_json_value<bool>(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::Bool) return invalid_type(value, "a boolean");
  return value.as_bool();
}

// Only the String kind is accepted; numbers are not converted to text.
template <>
Result<std::string, std::string> decode_json_value<std::string>(const JsonValue& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.as_string();
}

}  // namespace nimbra
