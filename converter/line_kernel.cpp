#include "line_kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "decimal_to_double.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZIVUVI_HAS_AVX2_KERNEL 1
#include <immintrin.h>
// Compiled for AVX2 alone, so that the rest runs on any x86-64 processor.
#define ZIVUVI_AVX2 __attribute__((target("avx2,bmi,popcnt")))
#endif

namespace zivuvi {
namespace {

#ifdef ZIVUVI_HAS_AVX2_KERNEL

// Shuffles that gather a field's digits, right-aligned in 16 bytes with zeros
// before them: indexed by whether a sign leads, where the point is (the end
// of the digits when there is none) and where the digits end.
struct DigitGathers {
  std::uint8_t control[2][17][17][16];
};

constexpr DigitGathers make_digit_gathers() {
  DigitGathers gathers{};
  for (int sign = 0; sign < 2; ++sign) {
    for (int point = 0; point <= 16; ++point) {
      for (int end = 0; end <= 16; ++end) {
        std::uint8_t* control = gathers.control[sign][point][end];
        for (int i = 0; i < 16; ++i)
          control[i] = 0x80;  // a zero
        int out = 15;
        for (int from = end - 1; from >= sign && out >= 0; --from) {
          if (from != point) control[out--] = static_cast<std::uint8_t>(from);
        }
      }
    }
  }
  return gathers;
}

alignas(16) constexpr DigitGathers kDigitGathers = make_digit_gathers();

// What the masks of one field's 16 bytes say of its shape, and its exponent.
struct FieldShape {
  bool plain;  // a number this kernel converts
  bool negative;
  int sign;  // 1 when a sign leads
  int point;
  int end;  // of the digits before any exponent
  int exponent;
};

// The masks hold one bit a byte of the field, from its first byte.
ZIVUVI_AVX2 inline FieldShape read_shape(const char* field, std::uint32_t length,
                                         std::uint32_t digits, std::uint32_t points,
                                         std::uint32_t signs, std::uint32_t minus,
                                         std::uint32_t exponent_marks) {
  FieldShape shape{};
  const std::uint32_t in_field = (1u << length) - 1;
  digits &= in_field;
  points &= in_field;
  signs &= in_field;
  minus &= in_field;
  exponent_marks &= in_field;
  const std::uint32_t end = _tzcnt_u32(exponent_marks | (1u << length));
  const std::uint32_t mantissa = (1u << end) - 1;
  const std::uint32_t sign = signs & 1;
  const std::uint32_t mantissa_points = points & mantissa;
  const std::uint32_t point = _tzcnt_u32(mantissa_points | (1u << end));
  const std::uint32_t digit_count = static_cast<std::uint32_t>(_mm_popcnt_u32(digits & mantissa));
  bool plain = ((digits | mantissa_points | sign) & mantissa) == mantissa &&
               (mantissa_points & (mantissa_points - 1)) == 0 && digit_count - 1 < 15;
  // An exponent: its mark, maybe a sign, one to three digits.
  const bool has_exponent = end < length;
  const std::uint32_t exponent_sign = has_exponent ? (signs >> (end + 1)) & 1 : 0;
  const std::uint32_t exponent_start = end + 1 + exponent_sign;
  const std::uint32_t exponent_digits = has_exponent ? length - exponent_start : 0;
  const std::uint32_t exponent_bits = in_field & ~((2u << (exponent_start - 1)) - 1);
  plain = plain && (!has_exponent || (exponent_digits - 1 < 3 && exponent_start < length &&
                                      (digits & exponent_bits) == exponent_bits));
  // Up to three digits, gathered at the top of a word: bytes past the field
  // are shifted out.
  std::uint32_t word;
  std::memcpy(&word, field + exponent_start, sizeof word);
  const std::uint32_t kept_digits = exponent_digits <= 3 ? exponent_digits : 0;
  std::uint64_t written =
      (static_cast<std::uint64_t>(word - 0x30303030u) << (8 * (4 - kept_digits))) & 0xFFFFFFFFu;
  written = written * 10 + (written >> 8);
  const auto exponent_value = static_cast<int>((written & 0xFF) * 100 + ((written >> 16) & 0xFF));
  const bool exponent_negative = has_exponent && ((minus >> (end + 1)) & 1) != 0;
  const int fraction_digits = point < end ? static_cast<int>(end - point - 1) : 0;
  shape.exponent =
      (has_exponent ? (exponent_negative ? -exponent_value : exponent_value) : 0) - fraction_digits;
  shape.plain = plain && shape.exponent >= -22 && shape.exponent <= 22;
  shape.negative = (minus & 1) != 0;
  shape.sign = static_cast<int>(sign);
  shape.point = static_cast<int>(point);
  shape.end = static_cast<int>(end);
  return shape;
}

// Two fields, one in each 128-bit lane, from the 16 bytes at each field's
// start. False, with nothing written, when either is not plain.
ZIVUVI_AVX2 inline bool convert_two_fields(const char* first_field, const char* second_field,
                                           std::uint32_t first_length, std::uint32_t second_length,
                                           char decimal_separator, double* first_value,
                                           double* second_value) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first_field))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second_field)), 1);
  const __m256i digits = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, _mm256_set1_epi8(9)), digits);
  const __m256i is_point =
      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.')),
                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(decimal_separator)));
  const __m256i is_minus = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-'));
  const __m256i is_sign =
      _mm256_or_si256(is_minus, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('+')));
  const __m256i is_exponent_mark =
      _mm256_cmpeq_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e'));
  const auto digit_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_digit));
  const auto point_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_point));
  const auto sign_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_sign));
  const auto minus_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_minus));
  const auto mark_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_exponent_mark));
  const FieldShape first =
      read_shape(first_field, first_length, digit_bits & 0xFFFF, point_bits & 0xFFFF,
                 sign_bits & 0xFFFF, minus_bits & 0xFFFF, mark_bits & 0xFFFF);
  const FieldShape second =
      read_shape(second_field, second_length, digit_bits >> 16, point_bits >> 16, sign_bits >> 16,
                 minus_bits >> 16, mark_bits >> 16);
  if (!(first.plain && second.plain)) return false;

  const __m256i gather = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(
          kDigitGathers.control[first.sign][first.point][first.end]))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(
          kDigitGathers.control[second.sign][second.point][second.end])),
      1);
  // Sixteen digits a lane, then pairs, fours and eights of them.
  __m256i value = _mm256_shuffle_epi8(digits, gather);
  value = _mm256_maddubs_epi16(value, _mm256_set1_epi16(0x010A));
  value = _mm256_madd_epi16(value, _mm256_set1_epi32(0x00010064));
  value = _mm256_packus_epi32(value, value);
  value = _mm256_madd_epi16(value, _mm256_set1_epi32(0x00012710));
  value = _mm256_add_epi64(_mm256_mul_epu32(value, _mm256_set1_epi64x(100000000)),
                           _mm256_srli_epi64(value, 32));
  // Below 10^15, so exact as a double: its bits under 2^52's exponent.
  const __m256d exact = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(value, _mm256_set1_epi64x(0x4330000000000000))),
      _mm256_set1_pd(4503599627370496.0));
  // The lanes in between are unused: 1.0 keeps them from dividing by zero.
  const __m256d powers = _mm256_setr_pd(
      kExactPowersOfTen[first.exponent < 0 ? -first.exponent : first.exponent], 1.0,
      kExactPowersOfTen[second.exponent < 0 ? -second.exponent : second.exponent], 1.0);
  const __m256d divides = _mm256_castsi256_pd(
      _mm256_setr_epi64x(first.exponent < 0 ? -1 : 0, 0, second.exponent < 0 ? -1 : 0, 0));
  const __m256d magnitude =
      _mm256_blendv_pd(_mm256_mul_pd(exact, powers), _mm256_div_pd(exact, powers), divides);
  const __m256d signs = _mm256_castsi256_pd(
      _mm256_setr_epi64x(first.negative ? INT64_MIN : 0, 0, second.negative ? INT64_MIN : 0, 0));
  alignas(32) double values[4];
  _mm256_store_pd(values, _mm256_or_pd(magnitude, signs));
  *first_value = values[0];
  *second_value = values[2];
  return true;
}

// The tag on a field's end that is a line feed.
constexpr std::uint32_t kLineFeedTag = 1u << 31;

// Finds the ends of up to `wanted` fields from `first`, 32 bytes at a time
// while the blocks have room; those that are line feeds are tagged. Writes
// four at a time, so a few past the count.
ZIVUVI_AVX2 inline std::int32_t find_field_ends(const char* first, const char* last, char delimiter,
                                                std::int32_t wanted, std::uint32_t* ends) {
  std::int32_t count = 0;
  const __m256i delimiters = _mm256_set1_epi8(delimiter);
  const __m256i line_feeds = _mm256_set1_epi8('\n');
  for (const char* block = first; count < wanted && last - block >= kKernelReadsAhead;
       block += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const auto feeds =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, line_feeds)));
    // A zero byte, which cuts its line, is never part of a plain number: its
    // line is left to the usual way like any line with such a field.
    std::uint32_t field_ends =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, delimiters))) |
        feeds;
    const auto offset = static_cast<std::uint32_t>(block - first);
    const int found = _mm_popcnt_u32(field_ends);
    for (int i = 0; i < found; i += 4) {
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t at = _tzcnt_u32(field_ends);
        ends[count + i + k] = (offset + at) | ((feeds >> (at & 31)) & 1) << 31;
        field_ends = _blsr_u32(field_ends);
      }
    }
    count += found;
  }
  return count;
}

// Converts the fields that end at ends[0, count), two at a time, up to the
// first it leaves. Returns how many it converted.
ZIVUVI_AVX2 inline std::int32_t convert_fields(const char* first, const std::uint32_t* ends,
                                               std::int32_t count, char decimal_separator,
                                               double* values) {
  std::uint32_t start = 0;
  for (std::int32_t i = 0; i < count; i += 2) {
    const std::int32_t second = i + 1 < count ? i + 1 : i;
    const std::uint32_t first_end = ends[i] & ~kLineFeedTag;
    const std::uint32_t second_start = second == i ? start : first_end + 1;
    const std::uint32_t second_end = ends[second] & ~kLineFeedTag;
    if (first_end - start > 16 || second_end - second_start > 16 ||
        !convert_two_fields(first + start, first + second_start, first_end - start,
                            second_end - second_start, decimal_separator, values + i,
                            values + second)) {
      const bool first_taken =
          second != i && first_end - start <= 16 &&
          convert_two_fields(first + start, first + start, first_end - start, first_end - start,
                             decimal_separator, values + i, values + i);
      return first_taken ? i + 1 : i;
    }
    start = second_end + 1;
  }
  return count;
}

ZIVUVI_AVX2 std::int32_t convert_lines_avx2(const char* first, const char* last,
                                            char decimal_separator, char delimiter,
                                            std::int32_t columns, double* values,
                                            const char** next_line) {
  const std::int32_t wanted = kLineKernelValues / columns * columns;
  std::uint32_t ends[kLineKernelValues + 32 + 4];
  const std::int32_t count = find_field_ends(first, last, delimiter, wanted, ends);
  // Whole lines of exactly `columns` fields.
  std::int32_t fields = 0;
  for (; fields + columns <= count && fields < wanted; fields += columns) {
    std::uint32_t within_line = 0;
    for (std::int32_t i = fields; i < fields + columns - 1; ++i)
      within_line |= ends[i];
    if ((within_line & kLineFeedTag) != 0 || (ends[fields + columns - 1] & kLineFeedTag) == 0) {
      break;
    }
  }
  fields = convert_fields(first, ends, fields, decimal_separator, values) / columns * columns;
  if (fields == 0) return 0;
  *next_line = first + (ends[fields - 1] & ~kLineFeedTag) + 1;
  return fields / columns;
}

ZIVUVI_AVX2 std::int32_t convert_piece_avx2(const char* first, const char* last,
                                            char decimal_separator, char delimiter,
                                            std::int32_t wanted, double* values,
                                            const char** next_field) {
  wanted = wanted < kLineKernelValues ? wanted : kLineKernelValues;
  std::uint32_t ends[kLineKernelValues + 32 + 4];
  const std::int32_t found = find_field_ends(first, last, delimiter, wanted, ends);
  // Fields that a delimiter ends: the one that a line feed ends is the usual
  // way's, which ends the line.
  std::int32_t count = 0;
  while (count < found && count < wanted && (ends[count] & kLineFeedTag) == 0)
    ++count;
  const std::int32_t fields = convert_fields(first, ends, count, decimal_separator, values);
  if (fields == 0) return 0;
  *next_field = first + ends[fields - 1] + 1;
  return fields;
}

#endif

CodePath best_code_path() {
  const char* const wanted = std::getenv("ZIVUVI_SIMD");
  if (wanted != nullptr && std::strcmp(wanted, "portable") == 0) return CodePath::portable;
  return processor_runs(CodePath::avx2) ? CodePath::avx2 : CodePath::portable;
}

std::atomic<CodePath>& chosen_path() {
  static std::atomic<CodePath> path{best_code_path()};
  return path;
}

}  // namespace

bool processor_runs(CodePath path) {
  if (path == CodePath::portable) return true;
#ifdef ZIVUVI_HAS_AVX2_KERNEL
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

CodePath code_path() {
  return chosen_path().load(std::memory_order_relaxed);
}

void use_code_path(CodePath path) {
  chosen_path().store(path, std::memory_order_relaxed);
}

LineKernel line_kernel() {
#ifdef ZIVUVI_HAS_AVX2_KERNEL
  if (code_path() == CodePath::avx2) return convert_lines_avx2;
#endif
  return nullptr;
}

PieceKernel piece_kernel() {
#ifdef ZIVUVI_HAS_AVX2_KERNEL
  if (code_path() == CodePath::avx2) return convert_piece_avx2;
#endif
  return nullptr;
}

}  // namespace zivuvi
