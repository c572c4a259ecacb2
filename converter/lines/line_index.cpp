#include "line_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_words.h"
#include "line_rules.h"
#include "vector_targets.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zivuvi {
namespace {

// One bit a byte of 64.
struct KindsOf64 {
  std::uint64_t line_feeds;
  std::uint64_t delimiters;
  std::uint64_t zero_bytes;
  std::uint64_t dropped;  // carriage returns and 0x1A
};

// The high bits of the eight bytes as the eight low bits, the first byte's
// lowest: the multiplication moves each into the top byte without carries.
inline std::uint64_t gather_high_bits(std::uint64_t high_bits) {
  return ((high_bits >> 7) * 0x0102040810204080u) >> 56;
}

// Whether `word` has a byte equal to `wanted`: cheaper than finding which.
inline bool has_byte(std::uint64_t word, char wanted) {
  const std::uint64_t differences = word ^ (kEachByte * static_cast<unsigned char>(wanted));
  return ((differences - kEachByte) & ~differences & (kEachByte << 7)) != 0;
}

KindsOf64 classify_by_words(const char* bytes, char delimiter) {
  KindsOf64 kinds{0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    kinds.line_feeds |= gather_high_bits(high_bits_where(word, kLineFeed)) << at;
    kinds.delimiters |= gather_high_bits(high_bits_where(word, delimiter)) << at;
    // Zero bytes, carriage returns and 0x1A are rare: found first, then placed.
    if (has_byte(word, kLineCut)) {
      kinds.zero_bytes |= gather_high_bits(high_bits_where(word, kLineCut)) << at;
    }
    if (has_byte(word, kCarriageReturn) || has_byte(word, kEndOfText)) {
      kinds.dropped |= gather_high_bits(high_bits_where(word, kCarriageReturn) |
                                        high_bits_where(word, kEndOfText))
                       << at;
    }
  }
  return kinds;
}

#if defined(__SSE2__)
// SSE2 is part of every x86-64 processor: no choice at run time is needed.
KindsOf64 classify_by_sse2(const char* bytes, char delimiter) {
  KindsOf64 kinds{0, 0, 0, 0};
  for (unsigned at = 0; at < 64; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const auto bits_where = [&](char wanted) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(wanted)))))
             << at;
    };
    kinds.line_feeds |= bits_where(kLineFeed);
    kinds.delimiters |= bits_where(delimiter);
    kinds.zero_bytes |= bits_where(kLineCut);
    kinds.dropped |= bits_where(kCarriageReturn) | bits_where(kEndOfText);
  }
  return kinds;
}
#endif

template <KindsOf64 (*classify)(const char*, char)>
IndexStop index_whole_words(const char* block, std::size_t at, std::size_t to, bool stop_at_dropped,
                            IndexBits bits) {
  for (; to - at >= 64; at += 64) {
    const KindsOf64 kinds = classify(block + at, bits.delimiter);
    bits.line_feeds[at / 64] = kinds.line_feeds;
    bits.field_ends[at / 64] = kinds.delimiters | kinds.line_feeds;
    bits.zero_bytes[at / 64] = kinds.zero_bytes;
    if (stop_at_dropped && kinds.dropped != 0) {
      return {at + static_cast<std::size_t>(std::countr_zero(kinds.dropped)), true};
    }
  }
  return {at, false};
}

}  // namespace

IndexStop index_words_by_words(const char* block, std::size_t at, std::size_t to,
                               bool stop_at_dropped, IndexBits bits) {
  return index_whole_words<classify_by_words>(block, at, to, stop_at_dropped, bits);
}

#if defined(__SSE2__)
IndexStop index_words_sse2(const char* block, std::size_t at, std::size_t to, bool stop_at_dropped,
                           IndexBits bits) {
  return index_whole_words<classify_by_sse2>(block, at, to, stop_at_dropped, bits);
}
#endif

#ifdef ZIVUVI_HAS_VECTOR_PATHS
// Two 32-byte vectors a word.
ZIVUVI_AVX2 IndexStop index_words_avx2(const char* block, std::size_t at, std::size_t to,
                                       bool stop_at_dropped, IndexBits bits) {
  const auto bits_where = [](__m256i low, __m256i high, char wanted) ZIVUVI_AVX2 {
    const __m256i pattern = _mm256_set1_epi8(wanted);
    const auto low_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, pattern)));
    const auto high_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, pattern)));
    return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32;
  };
  for (; to - at >= 64; at += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at + 32));
    const std::uint64_t line_feeds = bits_where(low, high, kLineFeed);
    bits.line_feeds[at / 64] = line_feeds;
    bits.field_ends[at / 64] = bits_where(low, high, bits.delimiter) | line_feeds;
    bits.zero_bytes[at / 64] = bits_where(low, high, kLineCut);
    if (stop_at_dropped) {
      const std::uint64_t dropped =
          bits_where(low, high, kCarriageReturn) | bits_where(low, high, kEndOfText);
      if (dropped != 0) return {at + static_cast<std::size_t>(_tzcnt_u64(dropped)), true};
    }
  }
  return {at, false};
}

// One 64-byte vector a word, each comparison a word of bits.
ZIVUVI_AVX512 IndexStop index_words_avx512(const char* block, std::size_t at, std::size_t to,
                                           bool stop_at_dropped, IndexBits bits) {
  for (; to - at >= 64; at += 64) {
    const __m512i bytes = _mm512_loadu_si512(block + at);
    const std::uint64_t line_feeds = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(kLineFeed));
    bits.line_feeds[at / 64] = line_feeds;
    bits.field_ends[at / 64] =
        _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(bits.delimiter)) | line_feeds;
    bits.zero_bytes[at / 64] = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(kLineCut));
    if (stop_at_dropped) {
      const std::uint64_t dropped =
          _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(kCarriageReturn)) |
          _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(kEndOfText));
      if (dropped != 0) return {at + static_cast<std::size_t>(_tzcnt_u64(dropped)), true};
    }
  }
  return {at, false};
}
#endif

namespace {

constexpr bool is_dropped(char byte) {
  return byte == kCarriageReturn || byte == kEndOfText;
}

// Indexes single bytes of block[at, to), within one word; the word's bits
// from `at` on are set anew.
std::size_t index_single_bytes(const char* block, std::size_t at, std::size_t to,
                               bool stop_at_dropped, IndexBits bits) {
  const std::uint64_t below = (std::uint64_t{1} << (at % 64)) - 1;
  bits.line_feeds[at / 64] &= below;
  bits.field_ends[at / 64] &= below;
  bits.zero_bytes[at / 64] &= below;
  for (; at != to; ++at) {
    if (stop_at_dropped && is_dropped(block[at])) return at;
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if (block[at] == kLineFeed) bits.line_feeds[at / 64] |= bit;
    if (block[at] == bits.delimiter || block[at] == kLineFeed) bits.field_ends[at / 64] |= bit;
    if (block[at] == kLineCut) bits.zero_bytes[at / 64] |= bit;
  }
  return LineIndex::kNotFound;
}

// Indexes block[from, to): single bytes up to a word's start, then whole
// words, then single bytes again. Returns the first dropped byte's offset
// when stop_at_dropped and there is one, else kNotFound.
std::size_t index_bytes(const char* block, std::size_t from, std::size_t to, bool stop_at_dropped,
                        WordIndexer index_words, IndexBits bits) {
  std::size_t at = from;
  if (at % 64 != 0) {
    const std::size_t word_end = std::min(to, (at / 64 + 1) * 64);
    const std::size_t dropped = index_single_bytes(block, at, word_end, stop_at_dropped, bits);
    if (dropped != LineIndex::kNotFound) return dropped;
    at = word_end;
  }
  const IndexStop stop = index_words(block, at, to, stop_at_dropped, bits);
  if (stop.at_dropped_byte) return stop.at;
  return stop.at == to ? LineIndex::kNotFound
                       : index_single_bytes(block, stop.at, to, stop_at_dropped, bits);
}

// Counted without the popcnt instruction, which not every x86-64 processor
// has: a call of the compiler's own function for each word costs more.
std::int64_t bits_set(std::uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::int64_t>((word * kEachByte) >> 56);
}

std::uint64_t bits_in_range(const std::uint64_t* bitmap, std::size_t word, std::size_t first,
                            std::size_t last) {
  return bitmap[word] & bits_between(word, first, last);
}

// Bit `first` to bit `last` (excluded) of the bitmap, word by word: calls
// visit(the word's bits in range) until it returns true, and returns the
// index of the word it stopped at, or kNotFound. `backwards` visits from the
// last word.
template <bool backwards, class Visit>
std::size_t visit_words(const std::uint64_t* bitmap, std::size_t first, std::size_t last,
                        Visit visit) {
  if (first >= last) return LineIndex::kNotFound;
  const std::size_t first_word = first / 64;
  const std::size_t last_word = (last - 1) / 64;
  if constexpr (backwards) {
    for (std::size_t word = last_word + 1; word-- != first_word;)
      if (visit(bits_in_range(bitmap, word, first, last))) return word;
  } else {
    for (std::size_t word = first_word; word <= last_word; ++word)
      if (visit(bits_in_range(bitmap, word, first, last))) return word;
  }
  return LineIndex::kNotFound;
}

// The offset of the first bit set in [first, last), or of the last when
// `backwards`; kNotFound when there is none.
template <bool backwards>
std::size_t edge_bit(const std::uint64_t* bitmap, std::size_t first, std::size_t last) {
  std::uint64_t found = 0;
  const std::size_t word = visit_words<backwards>(bitmap, first, last, [&](std::uint64_t bits) {
    found = bits;
    return bits != 0;
  });
  if (word == LineIndex::kNotFound) return word;
  return word * 64 + static_cast<std::size_t>(backwards ? 63 - std::countl_zero(found)
                                                        : std::countr_zero(found));
}

std::int64_t bits_set_between(const std::uint64_t* bitmap, std::size_t first, std::size_t last,
                              BitCounter count_bits) {
  if (first >= last) return 0;
  const std::size_t first_word = first / 64;
  const std::size_t last_word = (last - 1) / 64;
  const std::int64_t in_first_word = bits_set(bits_in_range(bitmap, first_word, first, last));
  if (first_word == last_word) return in_first_word;
  // The words between the two ends are whole: counted the fastest way.
  return in_first_word + bits_set(bits_in_range(bitmap, last_word, first, last)) +
         count_bits(bitmap + first_word + 1, last_word - first_word - 1);
}

}  // namespace

std::int64_t count_bits_portably(const std::uint64_t* words, std::size_t count) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i)
    total += bits_set(words[i]);
  return total;
}

#ifdef ZIVUVI_HAS_VECTOR_PATHS
ZIVUVI_AVX2 std::int64_t count_bits_by_popcnt(const std::uint64_t* words, std::size_t count) {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i)
    total += static_cast<std::int64_t>(_mm_popcnt_u64(words[i]));
  return total;
}
#endif

std::size_t LineIndex::index_to_dropped_byte(const char* block, std::size_t from, std::size_t to) {
  return index_bytes(block, from, to, true, indexer_.index_words,
                     {delimiter_, ends_->line_feeds, ends_->field_ends, zero_bytes_});
}

void LineIndex::index(const char* block, std::size_t from, std::size_t to) {
  index_bytes(block, from, to, false, indexer_.index_words,
              {delimiter_, ends_->line_feeds, ends_->field_ends, zero_bytes_});
}

std::int64_t LineIndex::line_feeds(std::size_t first, std::size_t last) const {
  return bits_set_between(ends_->line_feeds, first, last, indexer_.count_bits);
}

std::int64_t LineIndex::field_ends(std::size_t first, std::size_t last) const {
  return bits_set_between(ends_->field_ends, first, last, indexer_.count_bits);
}

std::size_t LineIndex::first_line_feed(std::size_t first, std::size_t last) const {
  return edge_bit<false>(ends_->line_feeds, first, last);
}

std::size_t LineIndex::first_zero_byte(std::size_t first, std::size_t last) const {
  return edge_bit<false>(zero_bytes_, first, last);
}

std::size_t LineIndex::last_line_feed(std::size_t first, std::size_t last) const {
  return edge_bit<true>(ends_->line_feeds, first, last);
}

std::size_t LineIndex::last_field_end(std::size_t first, std::size_t last) const {
  return edge_bit<true>(ends_->field_ends, first, last);
}

std::size_t LineIndex::nth_line_feed(std::size_t first, std::size_t n) const {
  std::uint64_t found = 0;
  const std::size_t word =
      visit_words<false>(ends_->line_feeds, first, kMaxIndexedBlockSize, [&](std::uint64_t bits) {
        const auto count = static_cast<std::size_t>(bits_set(bits));
        if (count < n) {
          n -= count;
          return false;
        }
        found = bits;
        return true;
      });
  for (; n > 1; --n)
    found &= found - 1;
  return word * 64 + static_cast<std::size_t>(std::countr_zero(found));
}

}  // namespace zivuvi
