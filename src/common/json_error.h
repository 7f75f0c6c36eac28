// The strict JSON reader's error: a description and, when the reader knows it, the place where it
// stopped (line from 1; column = bytes from the start of that line up to that place).
#pragma once

#include <cstddef>
#include <string>

namespace nimbra {

struct JsonError {
  std::string description;
  bool has_position = false;
  size_t line = 0;
  size_t column = 0;

  // "<description> at line L column C", or the description alone without a position.
  std::string text() const {
    if (!has_position) return description;
    return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
};

}  // namespace nimbra
