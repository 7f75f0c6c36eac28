// Text helpers that need the Unicode character database (ICU).
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// Full Unicode lower-case mapping of a UTF-8 text, independent of the locale: one character may
// become several ("İ" -> "i̇") and a capital sigma becomes "ς" at the end of a word, "σ"
// elsewhere. Invalid UTF-8 in the input comes out as U+FFFD. Thread-safe.
std::string unicode_lowercase(std::string_view text);

// The number of Unicode scalar values in a valid UTF-8 text (each U+FFFD counts as one).
size_t utf8_char_count(std::string_view text);

}  // namespace nimbra
