// Bytes eight to a 64-bit word, for the paths without vector instructions.
#pragma once

#include <cstdint>

namespace zivuvi {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101u;

// The high bit of each byte of `word` equal to `wanted`, and of no other:
// no carry crosses from one byte into the next.
constexpr std::uint64_t high_bits_where(std::uint64_t word, char wanted) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t differences = word ^ (kEachByte * static_cast<unsigned char>(wanted));
  return ~(((differences & kLow7) + kLow7) | differences | kLow7);
}

}  // namespace zivuvi
