// Numbered names for test fixtures ("f12", "d3").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra::test {

// `prefix` followed by `n` in decimal. Built by appending: GCC 12 at -O3 takes
// `"f" + std::to_string(n)` for an overlapping copy (-Wrestrict, a false positive).
inline std::string numbered(std::string_view prefix, uint64_t n) {
  std::string out(prefix);
  out.append(std::to_string(n));
  return out;
}

}  // namespace nimbra::test
