#include "decimal_to_double.h"

#include <limits>

namespace zivuvi {
namespace {

// The range limits, as 19-digit significands d with the value d * 10^exponent.
// 2^1024 = 1797693134862315907.729... * 10^290
constexpr std::int64_t kOverflowExponent = 290;
constexpr std::uint64_t kSignificandReachingInfinity = 1797693134862315908u;
// The largest finite double = 1797693134862315708.145... * 10^290
constexpr std::uint64_t kSignificandBeyondLargest = 1797693134862315709u;
// 2^-1074 = 4940656458412465441.765... * 10^-342
constexpr std::int64_t kUnderflowExponent = -342;
constexpr std::uint64_t kLargestSignificandBelowSmallest = 4940656458412465441u;

}  // namespace

// Correctly rounded, with the fixed range rules: 2^1024 and above is infinity,
// just below it the largest finite double, and below the smallest subnormal
// zero.
double decimal_to_double(std::uint64_t significand, std::int64_t exponent) {
  if (significand == 0) return 0.0;
  if (exponent >= kLeastExponentInRange && exponent <= kGreatestExponentInRange) {
    return round_in_range(significand, exponent);
  }
  int digits = 1;
  while (digits < kMaxSignificantDigits && significand >= kIntegerPowersOfTen[digits])
    ++digits;
  const int padding = kMaxSignificantDigits - digits;
  const std::uint64_t significand19 = significand * kIntegerPowersOfTen[padding];
  const std::int64_t exponent19 = exponent - padding;
  if (exponent19 > kOverflowExponent ||
      (exponent19 == kOverflowExponent && significand19 >= kSignificandReachingInfinity)) {
    return std::numeric_limits<double>::infinity();
  }
  if (exponent19 == kOverflowExponent && significand19 >= kSignificandBeyondLargest) {
    return std::numeric_limits<double>::max();
  }
  if (exponent19 < kUnderflowExponent ||
      (exponent19 == kUnderflowExponent && significand19 <= kLargestSignificandBelowSmallest)) {
    return 0.0;
  }
  return round_in_range(significand, exponent);
}

}  // namespace zivuvi
