// memchr for char ranges, const or not, and a count of one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zivuvi {

// The first `wanted` in [first, last), or last.
template <class Char>
Char* find_or_end(Char* first, Char* last, char wanted) {
  const void* hit = std::memchr(first, wanted, static_cast<std::size_t>(last - first));
  return hit != nullptr ? first + (static_cast<const Char*>(hit) - first) : last;
}

// How many bytes of [first, last) are `wanted`, eight at a time.
inline std::int64_t count_bytes(const char* first, const char* last, char wanted) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t pattern = 0x0101010101010101u * static_cast<unsigned char>(wanted);
  std::int64_t count = 0;
  for (; last - first >= 8; first += 8) {
    std::uint64_t word;
    std::memcpy(&word, first, sizeof word);
    word ^= pattern;  // a zero byte where the byte is `wanted`
    // The high bit of each zero byte, and of no other.
    const std::uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
    // One bit a byte, summed by a multiplication into the top byte: no
    // processor's popcount instruction is assumed.
    count += static_cast<std::int64_t>(((zeros >> 7) * 0x0101010101010101u) >> 56);
  }
  for (; first != last; ++first)
    count += *first == wanted;
  return count;
}

}  // namespace zivuvi
