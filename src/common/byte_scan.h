// Word-at-a-time scans for the long plain runs of the patch list and the hash cache: eight bytes
// are tested at once, and only a word holding a byte of interest is looked at byte by byte. The
// tests answer exactly whether such a byte is present (no false negatives, and the callers
// re-examine the word byte by byte anyway).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte places are read from the low end");

namespace nimbra::byte_scan {

inline constexpr uint64_t kOnes = 0x0101010101010101u;
inline constexpr uint64_t kHigh = 0x8080808080808080u;

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when some byte of `w` is zero.
inline constexpr uint64_t has_zero(uint64_t w) {
  return (w - kOnes) & ~w & kHigh;
}

// Non-zero when some byte of `w` equals `b`.
inline constexpr uint64_t has_byte(uint64_t w, unsigned char b) {
  return has_zero(w ^ (kOnes * b));
}

// Non-zero when some byte of `w` is below 0x20 or at least 0x80.
inline constexpr uint64_t has_control_or_high(uint64_t w) {
  // With the high bytes ruled out by the first term, a set top bit after subtracting 0x20 from
  // every byte comes from a byte below 0x20 or from the borrow of one.
  return (w & kHigh) | ((w - kOnes * 0x20) & kHigh);
}

// Non-zero when some of the eight bytes needs attention inside a JSON string: a byte that is not
// ASCII, a control character, a quote or a backslash. The lowest flagged byte is the first such
// byte (a flag set in error only ever sits above a true one).
inline uint64_t json_special8(const char* p) {
  const uint64_t w = load8(p);
  return has_control_or_high(w) | has_byte(w, '"') | has_byte(w, '\\');
}

// Index of the first byte at or after `i` that needs attention inside a JSON string (see
// json_special8), or `n`.
inline size_t json_plain_end(const char* p, size_t i, size_t n) {
  while (n - i >= 8) {
    if (const uint64_t flags = json_special8(p + i)) {
      return i + static_cast<size_t>(__builtin_ctzll(flags) >> 3);
    }
    i += 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
  }
  return n;
}

// True when none of the eight bytes must be escaped when written into a JSON string (bytes of
// 0x80 and above pass unchanged).
inline bool json_unescaped8(const char* p) {
  const uint64_t w = load8(p);
  // A byte of 0x80 or above never sets the top bit of (byte - 0x20) without a borrow, and a
  // borrow only comes from a byte below 0x20, so this term is exact about bytes below 0x20.
  const uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
  return (control | has_byte(w, '"') | has_byte(w, '\\')) == 0;
}

// Index of the first byte at or after `i` that is 0x80 or above, or `n`.
inline size_t skip_ascii(const char* p, size_t i, size_t n) {
  while (n - i >= 8 && (load8(p + i) & kHigh) == 0) i += 8;
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace nimbra::byte_scan
