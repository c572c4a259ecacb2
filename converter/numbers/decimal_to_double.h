// significand * 10^exponent correctly rounded to double, with the tool's range
// rules: 2^1024 and above is infinity, just below it the largest finite
// double, and a non-zero value below the smallest subnormal is zero.
#pragma once

#include <bit>
#include <cstdint>

#include "powers_of_five.h"

namespace zivuvi {

inline constexpr int kMaxSignificantDigits = 19;
inline constexpr std::uint64_t kIntegerPowersOfTen[kMaxSignificantDigits + 1] = {
    1u,
    10u,
    100u,
    1000u,
    10000u,
    100000u,
    1000000u,
    10000000u,
    100000000u,
    1000000000u,
    10000000000u,
    100000000000u,
    1000000000000u,
    10000000000000u,
    100000000000000u,
    1000000000000000u,
    10000000000000000u,
    100000000000000000u,
    1000000000000000000u,
    10000000000000000000u,
};

// Every power of ten up to 10^22 is a double exactly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Between 1e-323 and 1e19 * 1e289 = 1e308 no range rule can apply.
inline constexpr std::int64_t kLeastExponentInRange = -323;
inline constexpr std::int64_t kGreatestExponentInRange = 289;

// significand * 10^exponent rounded to nearest, ties to even, for a non-zero
// significand of at most 19 digits and an exponent in the range above: the leading bits of the
// exact product come from one or two 64 x 64-bit multiplications with the 128 leading bits of
// 5^exponent, and for such significands they always suffice. This is D. Lemire, "Number Parsing at
// a Gigabyte per Second" (Software: Practice and Experience, 2021), section 5, without its
// fallback, which N. Mushtak and D. Lemire, "Fast number parsing without fallback" (2023), prove is
// never needed.
inline double round_in_range(std::uint64_t significand, std::int64_t exponent) {
  constexpr int kMantissaBits = 52;
  const int leading_zeros = std::countl_zero(significand);
  significand <<= leading_zeros;
  const std::uint64_t* power = kPowersOfFive[exponent - kSmallestPowerOfTen];
  unsigned __int128 product = static_cast<unsigned __int128>(significand) * power[0];
  auto high = static_cast<std::uint64_t>(product >> 64);
  auto low = static_cast<std::uint64_t>(product);
  // Only when the bits that decide the rounding are all ones can the low half
  // of the power change them.
  constexpr std::uint64_t kDecidingBits = ~std::uint64_t{0} >> (kMantissaBits + 3);
  if ((high & kDecidingBits) == kDecidingBits) {
    product = static_cast<unsigned __int128>(significand) * power[1];
    const auto carry_in = static_cast<std::uint64_t>(product >> 64);
    low += carry_in;
    if (carry_in > low) ++high;
  }
  const int upper_bit = static_cast<int>(high >> 63);
  const int shift = upper_bit + 64 - kMantissaBits - 3;
  std::uint64_t mantissa = high >> shift;
  // floor(exponent * log2(10)) + 63, in fixed point, plus the double's bias.
  std::int64_t biased_exponent =
      ((217706 * exponent) >> 16) + 63 + upper_bit - leading_zeros + 1023;
  if (biased_exponent <= 0) {
    // Subnormal: one more shift, then round. A carry into bit 52 gives the
    // smallest normal number, whose bits are exactly that.
    if (-biased_exponent + 1 >= 64) return 0.0;
    mantissa >>= -biased_exponent + 1;
    mantissa += mantissa & 1;
    return std::bit_cast<double>(mantissa >> 1);
  }
  // An exact tie rounds to even; only these exponents can make one.
  if (low <= 1 && exponent >= -4 && exponent <= 23 && (mantissa & 3) == 1 &&
      (mantissa << shift) == high) {
    mantissa &= ~std::uint64_t{1};
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (std::uint64_t{2} << kMantissaBits)) {
    mantissa = std::uint64_t{1} << kMantissaBits;
    ++biased_exponent;
  }
  mantissa &= ~(std::uint64_t{1} << kMantissaBits);
  return std::bit_cast<double>(static_cast<std::uint64_t>(biased_exponent) << kMantissaBits |
                               mantissa);
}

// significand * 10^exponent by the same rules; significand below 10^19.
double decimal_to_double(std::uint64_t significand, std::int64_t exponent);

// Whether both operands are exact doubles, and then the value at once: the
// one rounding of the operation is the only one (Clinger's fast path: W. D.
// Clinger, "How to Read Floating Point Numbers Accurately", 1990).
inline bool takes_exact_operands(std::uint64_t significand, std::int64_t exponent) {
  return significand <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22;
}

inline double from_exact_operands(std::uint64_t significand, std::int64_t exponent) {
  const auto exact = static_cast<double>(significand);
  return exponent < 0 ? exact / kExactPowersOfTen[-exponent] : exact * kExactPowersOfTen[exponent];
}

// significand * 10^exponent, at once where the operands are exact.
inline double decimal_to_double_quickly(std::uint64_t significand, std::int64_t exponent) {
  if (takes_exact_operands(significand, exponent))
    return from_exact_operands(significand, exponent);
  return decimal_to_double(significand, exponent);
}

}  // namespace zivuvi
