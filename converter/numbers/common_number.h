// The quick path for the usual shape of a number, tried before the full rules
// of number.h on every field.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "decimal_to_double.h"

namespace zivuvi {

// The quiet not-a-number that +NAN and -NAN give, and every word of other
// programs for it: the sign bit set after a minus sign.
inline double quiet_not_a_number(bool negative) {
  return std::bit_cast<double>(negative ? std::uint64_t{0xFFF8000000000000u}
                                        : std::uint64_t{0x7FF8000000000000u});
}

// Far beyond any exponent that can matter, and far below where adding a
// field's digit count could overflow.
inline constexpr std::int64_t kExponentCeiling = std::int64_t{1} << 50;

// True for a character that plays no part in any number, so that a number
// ends before it: for such a decimal separator the quick path below holds, and
// such a delimiter needs no search before the number is read.
constexpr bool is_foreign_to_numbers(char c) {
  switch (c) {
    case '+':
    case '-':
    case '.':
    case 'e':
    case 'E':
    case 'I':
    case 'N':
    case 'F':
    case 'A':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return false;
    default:
      return c < '0' || c > '9';
  }
}

// Below 10 for a digit, far above for anything else.
inline unsigned digit_value(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
}

// The eight bytes at p as one little-endian word.
inline std::uint64_t eight_bytes(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Whether all eight bytes of the word are digits, and their value: eight at
// a time with a few multiplications (Lemire, "Number Parsing at a Gigabyte per
// Second", 2021), for the long digit runs of values printed in full.
inline bool are_eight_digits(std::uint64_t word) {
  return ((word & 0xF0F0F0F0F0F0F0F0u) |
          (((word + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) == 0x3333333333333333u;
}

inline std::uint64_t eight_digits_value(std::uint64_t word) {
  word -= 0x3030303030303030u;
  word = word * 10 + (word >> 8);  // pairs
  return (((word & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
          (((word >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
         32;
}

// Adds the digits at p, up to last, to significand and returns their end.
// Past 19 digits the significand wraps: callers reject such runs.
inline const char* read_digits(const char* p, const char* last, std::uint64_t& significand) {
  while (p != last && digit_value(*p) < 10)
    significand = significand * 10 + digit_value(*p++);
  return p;
}

// The same, eight at a time while eight digits follow: for a fraction, where
// values printed in full have their long runs. An integer part is mostly
// short, and a test of eight bytes that fails costs more than it saves there.
inline const char* read_fraction_digits(const char* p, const char* last,
                                        std::uint64_t& significand) {
  while (last - p >= 8 && are_eight_digits(eight_bytes(p))) {
    significand = significand * 100000000 + eight_digits_value(eight_bytes(p));
    p += 8;
  }
  return read_digits(p, last, significand);
}

// Past the '0' bytes at p: counted in one word where eight bytes remain, as
// the zeros of values printed in full (0.000123) vary in number from field
// to field and a byte loop mispredicts its end.
inline const char* skip_zeros(const char* p, const char* last) {
  if (last - p >= 8) {
    const std::uint64_t others = eight_bytes(p) ^ 0x3030303030303030u;
    if (others != 0) return p + std::countr_zero(others) / 8;
    p += 8;
  }
  while (p != last && *p == '0')
    ++p;
  return p;
}

// The quick path for the usual shape of a number: an optional sign, at most
// 19 digits with at most one point, an optional exponent. Returns the end of
// the number, or nullptr when the field needs parse_number's full rules.
// decimal_separator must be '.' or foreign to numbers.
inline const char* parse_common_number(const char* p, const char* last, char decimal_separator,
                                       double& value) {
  bool negative = false;
  if (p != last && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  // Zeros before the first other digit are not significant: 0.000123 has
  // three digits, as printf's %.17g writes small values in full.
  std::uint64_t significand = 0;
  const char* const integer_start = p;
  while (p != last && *p == '0')
    ++p;
  const char* const significant_start = p;
  p = read_digits(p, last, significand);
  bool any_digit = p != integer_start;
  std::int64_t digits = p - significant_start;
  std::int64_t exponent = 0;
  if (p != last && (*p == '.' || *p == decimal_separator)) {
    const char* const fraction_start = ++p;
    if (digits == 0 && p != last && *p == '0') p = skip_zeros(p, last);
    const char* const fraction_significant_start = p;
    p = read_fraction_digits(p, last, significand);
    any_digit = any_digit || p != fraction_start;
    exponent = fraction_start - p;
    digits += p - fraction_significant_start;
  }
  if (!any_digit || digits > kMaxSignificantDigits) return nullptr;
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    const bool exponent_negative = q != last && *q == '-';
    if (q != last && (*q == '-' || *q == '+')) ++q;
    if (q != last && digit_value(*q) < 10) {
      std::int64_t written = 0;
      for (; q != last && digit_value(*q) < 10; ++q) {
        if (written < kExponentCeiling) written = written * 10 + digit_value(*q);
      }
      exponent += exponent_negative ? -written : written;
      p = q;
    }
  }
  const double magnitude = decimal_to_double_quickly(significand, exponent);
  value = negative ? -magnitude : magnitude;
  return p;
}

}  // namespace zivuvi
