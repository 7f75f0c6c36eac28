// The strict JSON reader and the typed decoding built on it: one reader for the whole program
// (patch list, hash cache, patch notes, settings, command arguments).
//
// Decoding goes straight from the text into C++ values; no tree is built. A record declares its
// fields once, by specialising JsonRecord:
//
//   template <>
//   struct JsonRecord<FileEntry> {
//     static constexpr std::string_view name = "FileEntry";
//     static constexpr auto fields = std::tuple{
//         json_required("path", &FileEntry::path),
//         json_required("size", &FileEntry::size),
//         json_required("sha256", &FileEntry::sha256),
//         json_optional("exec", &FileEntry::exec),  // absent: the member keeps its initialiser
//     };
//   };
//
// and parse_json<FileEntry>(text) then accepts the object form (keys in any order, unknown keys
// skipped after their values are checked, a repeated key refused, a missing required key refused)
// and the array form (the values in field order; missing trailing optional values keep their
// defaults). Member types: bool, uint64_t, std::string, std::optional<T> (the only type that
// takes null), std::vector<T>, string-keyed maps (a repeated key keeps the later value) and other
// records.
//
// Errors carry the description and place documented in json_error.h. Arrays and objects nest at
// most 127 deep, in skipped values too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_error.h"
#include "common/json_writer.h"
#include "common/result.h"

namespace nimbra {

// A number as the reader found it: a non-negative integer that fits u64, a negative one that
// fits i64, or else a double.
struct JsonNumber {
  enum class Kind : uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// The cursor over one JSON text. Every operation returns false once an error has been recorded;
// the first error is kept and the caller stops. Offsets are bytes.
//
// The operations below are the building blocks of JsonType; code outside this module normally
// uses parse_json and never touches the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  const JsonError& error() const { return error_; }

  // Only white space may follow the top-level value ("trailing characters").
  bool finish();

  // Skips white space and yields the first byte of the next value, failing with "EOF while
  // parsing a value" at the end of the text.
  bool peek_value(char& c);
  // True when the next value is null; then it is consumed (a malformed null is an error).
  bool take_null(bool& was_null);

  bool read_bool(bool& out);
  bool read_u64(uint64_t& out);
  bool read_string(std::string& out);
  // Any value, checked for well-formedness and dropped. Numbers are checked for their form only.
  bool skip_value();

  // "invalid type: <what was found>, expected <expected>" for the value that starts at the
  // cursor; a scalar is consumed first (and its own syntax error wins).
  bool fail_invalid_type(std::string_view expected);
  // Errors about a value just read or a record just closed, placed where the reader stands.
  bool fail_here(std::string description);
  // Same, after skipping white space (where a repeated key is reported).
  bool fail_after_whitespace(std::string description);

  // Containers. enter() consumes the '[' or '{' at the cursor under the nesting limit; the
  // matching leave_*() consumes the closing bracket and gives the level back.
  bool enter();
  // Before each element: false in `more` at ']' (not consumed).
  bool next_element(bool& more);
  bool leave_array();
  // Before each member: the unescaped key (valid until the next read), or false in `more` at
  // '}' (not consumed). expect_colon() then consumes the ':' before the member's value.
  bool next_key(std::string_view& key, bool& more);
  bool expect_colon();
  bool leave_object();

 private:
  bool fail_at(size_t offset, std::string description);
  bool fail_peek(std::string description);  // places the error just past the next byte
  void skip_whitespace();
  bool expect_ident(std::string_view rest);
  bool scan_number(JsonNumber* out);
  // At the opening quote. Decoded text goes to `out` when given, else it is only checked.
  bool scan_string(std::string* out);
  bool scan_escape(std::string* out);
  bool scan_hex4(uint32_t& value);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_left_ = 128;
  bool failed_ = false;
  JsonError error_;
  std::string key_scratch_;
  std::string value_scratch_;
  bool first_ = true;  // of the innermost container being read
  std::vector<bool> first_stack_;

  friend class JsonValueParser;
};

// A found value as "invalid type" messages name it: a text quoted, with backslash escapes for the
// quote, the backslash and control characters (\u{..} with lower-case hex for those without a
// short form); a number as "integer `5`" or "floating point `1.5`".
std::string describe_found_string(std::string_view s);
std::string describe_number(const JsonNumber& n);

// How a value of type T is read from JSON and written back. Specialised below for the
// supported member types and, through JsonRecord, for records.
template <class T, class = void>
struct JsonType;

// ---- record declarations ---------------------------------------------------------------------

template <class T, class M>
struct JsonField {
  std::string_view name;
  M T::*member;
  bool required;
};

template <class T, class M>
constexpr JsonField<T, M> json_required(std::string_view name, M T::*member) {
  return {name, member, true};
}

template <class T, class M>
constexpr JsonField<T, M> json_optional(std::string_view name, M T::*member) {
  return {name, member, false};
}

// Specialise with `name` (shown as "struct <name>") and `fields` (a tuple of json_required /
// json_optional, in the order of the array form and of writing).
template <class T>
struct JsonRecord;

template <class T>
concept JsonRecordType = requires {
  JsonRecord<T>::name;
  JsonRecord<T>::fields;
};

// ---- entry points ------------------------------------------------------------------------------

// Reads one whole JSON text as a T: white space may surround the value, nothing else may follow.
template <class T>
Result<T, JsonError> parse_json(std::string_view text) {
  JsonReader reader(text);
  T value{};
  if (!JsonType<T>::read(reader, value) || !reader.finish()) return Err{reader.error()};
  return value;
}

// Writes a value compactly; records as objects with their fields in declaration order.
template <class T>
void write_json(JsonWriter& w, const T& value) {
  JsonType<T>::write(w, value);
}

template <class T>
std::string to_json(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return w.take();
}

// ---- scalar types ------------------------------------------------------------------------------

template <>
struct JsonType<bool> {
  static bool read(JsonReader& r, bool& out) { return r.read_bool(out); }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <>
struct JsonType<uint64_t> {
  static bool read(JsonReader& r, uint64_t& out) { return r.read_u64(out); }
  static void write(JsonWriter& w, uint64_t v) { w.number(v); }
};

template <>
struct JsonType<std::string> {
  static bool read(JsonReader& r, std::string& out) { return r.read_string(out); }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <class T>
struct JsonType<std::optional<T>> {
  static bool read(JsonReader& r, std::optional<T>& out) {
    bool was_null = false;
    if (!r.take_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    out.emplace();
    return JsonType<T>::read(r, *out);
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v)
      JsonType<T>::write(w, *v);
    else
      w.null();
  }
};

// ---- containers ------------------------------------------------------------------------------

template <class T>
struct JsonType<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static bool read(JsonReader& r, std::vector<T>& out) {
    char c = 0;
    if (!r.peek_value(c)) return false;
    if (c != '[') return r.fail_invalid_type(expected());
    if (!r.enter()) return false;
    out.clear();
    for (;;) {
      bool more;
      if (!r.next_element(more)) return false;
      if (!more) break;
      out.emplace_back();
      if (!JsonType<T>::read(r, out.back())) return false;
    }
    return r.leave_array();
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) JsonType<T>::write(w, item);
    w.end_array();
  }
};

// String-keyed maps: a key given twice keeps the later value.
template <class Map>
struct JsonMapType {
  using Value = typename Map::mapped_type;
  static std::string expected() { return "a map"; }
  static bool read(JsonReader& r, Map& out) {
    char c = 0;
    if (!r.peek_value(c)) return false;
    if (c != '{') return r.fail_invalid_type(expected());
    if (!r.enter()) return false;
    out.clear();
    for (;;) {
      bool more;
      std::string_view key;
      if (!r.next_key(key, more)) return false;
      if (!more) break;
      std::string owned_key(key);
      Value value{};
      if (!r.expect_colon() || !JsonType<Value>::read(r, value)) return false;
      out.insert_or_assign(std::move(owned_key), std::move(value));
    }
    return r.leave_object();
  }
  static void write(JsonWriter& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      JsonType<Value>::write(w, v);
    }
    w.end_object();
  }
};

template <class V, class H, class E, class A>
struct JsonType<std::unordered_map<std::string, V, H, E, A>>
    : JsonMapType<std::unordered_map<std::string, V, H, E, A>> {};

template <class V, class C, class A>
struct JsonType<std::map<std::string, V, C, A>> : JsonMapType<std::map<std::string, V, C, A>> {};

// ---- records -----------------------------------------------------------------------------------

template <JsonRecordType T>
struct JsonType<T> {
  static constexpr auto& fields = JsonRecord<T>::fields;
  static constexpr size_t count = std::tuple_size_v<std::decay_t<decltype(JsonRecord<T>::fields)>>;

  static std::string expected() { return "struct " + std::string(JsonRecord<T>::name); }

  static bool read(JsonReader& r, T& out) {
    char c = 0;
    if (!r.peek_value(c)) return false;
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.fail_invalid_type(expected());
  }

  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    for_each_field([&](const auto& f, size_t) {
      w.key(f.name);
      write_json(w, v.*(f.member));
      return true;
    });
    w.end_object();
  }

 private:
  // Calls fn(field, index) for the fields in order while it answers true.
  template <class Fn>
  static bool for_each_field(Fn&& fn) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return (fn(std::get<I>(fields), I) && ...);
    }
    (std::make_index_sequence<count>{});
  }

  template <class F>
  static bool read_field(JsonReader& r, T& out, const F& f) {
    using M = std::decay_t<decltype(out.*(f.member))>;
    return JsonType<M>::read(r, out.*(f.member));
  }

  static bool read_object(JsonReader& r, T& out) {
    if (!r.enter()) return false;
    bool seen[count] = {};
    for (;;) {
      bool more;
      std::string_view key;
      if (!r.next_key(key, more)) return false;
      if (!more) break;
      bool matched = false, ok = true;
      for_each_field([&](const auto& f, size_t i) {
        if (f.name != key) return true;
        matched = true;
        if (seen[i])
          ok = r.fail_after_whitespace("duplicate field `" + std::string(f.name) + "`");
        else
          ok = r.expect_colon() && read_field(r, out, f);
        seen[i] = true;
        return false;
      });
      if (!ok) return false;
      if (!matched && !(r.expect_colon() && r.skip_value())) return false;
    }
    if (!r.leave_object()) return false;
    std::string_view missing;
    for_each_field([&](const auto& f, size_t i) {
      if (!f.required || seen[i]) return true;
      missing = f.name;
      return false;
    });
    if (!missing.empty()) return r.fail_here("missing field `" + std::string(missing) + "`");
    return true;
  }

  static std::string expected_with_elements() {
    return expected() + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  }

  // The array form: values in field order. Once the array has ended, optional fields keep their
  // defaults and a required one is an invalid length, counted as that field's index.
  static bool read_array(JsonReader& r, T& out) {
    if (!r.enter()) return false;
    bool ended = false, ok = true;
    for_each_field([&](const auto& f, size_t i) {
      if (!ended) {
        bool more;
        if (!r.next_element(more)) return ok = false;
        if (more) return ok = read_field(r, out, f);
        ended = true;
      }
      if (!f.required) return true;
      // The reader stands at the ']': the error is placed after it.
      ok = r.leave_array() && r.fail_here("invalid length " + std::to_string(i) + ", expected " +
                                          expected_with_elements());
      return false;
    });
    return ok && r.leave_array();
  }
};

}  // namespace nimbra
