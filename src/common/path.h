// Paths as the operating system gives them: byte strings that need not be valid UTF-8, need not
// be absolute and may be empty. Every module takes and returns this type; display text, joining,
// lexical parents and equality are defined here once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// Reads bytes as UTF-8, replacing every invalid sequence with U+FFFD (maximal-subpart rule,
// as WHATWG/Unicode recommend: one replacement per maximal invalid prefix).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The length of the valid UTF-8 sequence that starts at bytes[i] (1 to 4), or 0 when none does.
size_t utf8_sequence_length(std::string_view bytes, size_t i);

class Path {
 public:
  Path() = default;
  explicit Path(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit Path(std::string_view bytes) : bytes_(bytes) {}
  explicit Path(const char* bytes) : bytes_(bytes) {}

  const std::string& bytes() const { return bytes_; }
  // For system calls. A path holding NUL bytes is cut there by the system; callers that care
  // (free-space queries) check has_nul() first.
  const char* c_str() const { return bytes_.c_str(); }
  bool empty() const { return bytes_.empty(); }
  bool has_nul() const { return bytes_.find('\0') != std::string::npos; }
  bool is_absolute() const { return !bytes_.empty() && bytes_[0] == '/'; }

  // Appends "/" and name, except after an empty path or one that already ends with "/".
  Path join(std::string_view name) const;
  // The bytes read as UTF-8 with invalid sequences replaced by U+FFFD.
  std::string display() const { return utf8_lossy(bytes_); }

  // Lexical parent: /a/b -> /a, /a -> /, a -> "" (empty); "/" and "" have none.
  std::optional<Path> parent() const;
  // Last normal component, if any ("a/b/" -> "b").
  std::optional<std::string> file_name() const;

  // Components: a leading "/" is one component ("/"); repeated separators, inner "." and a
  // trailing "/" do not count; a leading "." of a relative path does.
  std::vector<std::string_view> components() const;
  // True when `prefix`'s components are a leading part of this path's components.
  bool starts_with(const Path& prefix) const;

  // Equal when the bytes are equal or the component sequences are (letter case counts, nothing
  // is looked up on disk).
  friend bool operator==(const Path& a, const Path& b);

 private:
  std::string bytes_;
};

}  // namespace nimbra
