/*
 * Counts a byte's occurrences by comparing a whole register or word at once and adding up the
 * matches. The widest loop leaves its remainder to the next narrower one, down to single bytes, so
 * neither path reads past last, and short or empty ranges need no special case.
 */
#include "byte_count.h"

#include <cstring>

#include "byte_words.h"
#include "line_kernel.h"
#include "vector_targets.h"

namespace zivuvi {
namespace {

std::int64_t count_bytes_eight_at_a_time(const char* first, const char* last, char wanted) {
  std::int64_t count = 0;
  for (; last - first >= 8; first += 8) {
    std::uint64_t word;
    // memcpy, because first may have any alignment.
    std::memcpy(&word, first, sizeof word);
    // One bit a byte, summed by a multiplication into the top byte: no
    // processor's popcount instruction is assumed.
    count += static_cast<std::int64_t>(((high_bits_where(word, wanted) >> 7) * kEachByte) >> 56);
  }
  for (; first != last; ++first)
    count += *first == wanted;
  return count;
}

#ifdef ZIVUVI_HAS_VECTOR_PATHS
ZIVUVI_AVX2 std::int64_t count_bytes_avx2(const char* first, const char* last, char wanted) {
  const __m256i pattern = _mm256_set1_epi8(wanted);
  std::int64_t count = 0;
  for (; last - first >= 32; first += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
    count += _mm_popcnt_u32(
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, pattern))));
  }
  // first has moved past the counted vectors, so at most 31 bytes remain.
  return count + count_bytes_eight_at_a_time(first, last, wanted);
}
#endif

}  // namespace

std::int64_t count_bytes(const char* first, const char* last, char wanted) {
#ifdef ZIVUVI_HAS_VECTOR_PATHS
  // The AVX-512 path takes this one too.
  if (code_path() != CodePath::portable) return count_bytes_avx2(first, last, wanted);
#endif
  return count_bytes_eight_at_a_time(first, last, wanted);
}

}  // namespace zivuvi
