// A parsed JSON document kept as a tree, for inputs whose shape is looked at key by key (the
// page's command arguments). Read by the same strict reader as typed records; objects keep their
// keys in the order of the text, and a key given twice keeps its first place and its last value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace nimbra {

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  static Result<JsonValue, JsonError> parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_string() const { return kind_ == Kind::String; }

  // Valid for the matching kind only.
  bool as_bool() const { return bool_; }
  const JsonNumber& as_number() const { return number_; }
  const std::string& as_string() const { return string_; }
  const std::vector<JsonValue>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  // The value under `key` of an object; nullptr when absent or when this is not an object.
  const JsonValue* find(std::string_view key) const;

  void write(JsonWriter& w) const;

 private:
  friend class JsonValueParser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  JsonNumber number_;
  std::string string_;
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

// Decodes a tree value into T, for T = bool or std::string, with the reader's message
// but without a place, e.g. "invalid type: string \"yes\", expected a boolean": the same texts
// parse_json<T> gives for the value's own text.
template <class T>
Result<T, std::string> decode_json_value(const JsonValue& value);

template <>
Result<bool, std::string> decode_json_value<bool>(const JsonValue& value);
template <>
Result<std::string, std::string> decode_json_value<std::string>(const JsonValue& value);

}  // namespace nimbra
