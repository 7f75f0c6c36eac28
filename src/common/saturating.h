// Sums of sizes that come from outside (a patch list) and so may be anything: a sum that does not
// fit in 64 bits stays at the largest value instead of wrapping to a small one.
#pragma once

#include <cstdint>
#include <limits>

namespace nimbra {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

}  // namespace nimbra
