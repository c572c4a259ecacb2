// What the line kernels (line_kernel.h) share: the ends of fields as they
// find them, and masks of a field's bytes, several fields to a word.
#pragma once

#include <cstdint>

#include "vector_targets.h"

namespace zivuvi {

// The tag on a field's end that is a line feed.
constexpr std::uint32_t kLineFeedTag = 1u << 31;

// Where field `at` starts and how long it is, from the ends found before it.
struct FieldSpan {
  std::uint32_t start;
  std::uint32_t length;
};

inline FieldSpan field_span(const std::uint32_t* ends, std::int32_t at) {
  const std::uint32_t start = at == 0 ? 0 : (ends[at - 1] & ~kLineFeedTag) + 1;
  return {start, (ends[at] & ~kLineFeedTag) - start};
}

// Fields i and the next, taken two at a time: at an odd count, the last
// field goes alone and twice.
struct FieldPair {
  std::int32_t second;
  FieldSpan one;
  FieldSpan two;
};

inline FieldPair pair_at(const std::uint32_t* ends, std::int32_t i, std::int32_t count) {
  const std::int32_t second = i + 1 < count ? i + 1 : i;
  return {second, field_span(ends, i), field_span(ends, second)};
}

// A lane holds 16 bytes of a field: a longer one is not plain, and its lane
// reads its first 16.
constexpr std::uint32_t kLaneBytes = 16;

// The masks of several fields in one word, kFieldBits bits a field (four
// of 16 bytes, or two of 32): the first bit of each, and the last.
template <unsigned kFieldBits>
constexpr std::uint64_t kFirstBitOfEach = ~std::uint64_t{0} /
                                          ((std::uint64_t{1} << kFieldBits) - 1);
template <unsigned kFieldBits>
constexpr std::uint64_t kLastBitOfEach = kFirstBitOfEach<kFieldBits> << (kFieldBits - 1);

// Each field's bits moved one byte on, none into the next field's.
template <unsigned kFieldBits = 16>
inline std::uint64_t one_byte_on(std::uint64_t marks) {
  return (marks << 1) & ~kFirstBitOfEach<kFieldBits>;
}

// Marks every byte of a field from its first marked one on: v | -v in each
// field's bits, the negation's carries kept within the field, in ordinary
// registers where the masks are.
template <unsigned kFieldBits = 16>
inline std::uint64_t from_first_bit(std::uint64_t marks) {
  constexpr std::uint64_t kFirst = kFirstBitOfEach<kFieldBits>;
  constexpr std::uint64_t kLast = kLastBitOfEach<kFieldBits>;
  const std::uint64_t inverted = ~marks;
  return marks | (((inverted & ~kLast) + kFirst) ^ (inverted & kLast));
}

// The kinds of byte a number has, a bit each in masks of 64.
struct ByteKinds {
  std::uint64_t digit;
  std::uint64_t point;  // '.' or the decimal separator
  std::uint64_t minus;
  std::uint64_t sign;
  std::uint64_t mark;  // 'e' or 'E'
};

#ifdef ZIVUVI_HAS_VECTOR_PATHS
// The 16 digits of each 128-bit lane, the first the highest, as one number
// in its low 64 bits: pairs, fours and eights of them.
ZIVUVI_AVX2 inline __m256i sixteen_digits_a_lane(__m256i digits) {
  __m256i value = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
  value = _mm256_madd_epi16(value, _mm256_set1_epi32(0x00010064));
  value = _mm256_packus_epi32(value, value);
  value = _mm256_madd_epi16(value, _mm256_set1_epi32(0x00012710));
  return _mm256_add_epi64(_mm256_mul_epu32(value, _mm256_set1_epi64x(100000000)),
                          _mm256_srli_epi64(value, 32));
}

// The same in four lanes.
ZIVUVI_AVX512 inline __m512i sixteen_digits_a_lane(__m512i digits) {
  __m512i value = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));
  value = _mm512_madd_epi16(value, _mm512_set1_epi32(0x00010064));
  value = _mm512_packus_epi32(value, value);
  value = _mm512_madd_epi16(value, _mm512_set1_epi32(0x00012710));
  return _mm512_add_epi64(_mm512_mul_epu32(value, _mm512_set1_epi64(100000000)),
                          _mm512_srli_epi64(value, 32));
}
#endif

}  // namespace zivuvi
