// Character tests for the ASCII syntax of what the program reads (JSON, versions, URLs): by byte
// value alone, unlike <cctype>, whose answers depend on the locale and whose argument must not be
// a negative char.
#pragma once

namespace nimbra {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace nimbra
