#include "quotes.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "line_rules.h"
#include "vector_targets.h"

namespace zivuvi {
namespace {

constexpr char kQuote = '"';

// Bit i: whether an odd number of the bits up to i are set.
constexpr std::uint64_t prefix_xor(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2)
    bits ^= bits << shift;
  return bits;
}

// Sets the bytes of `word` (64 of them) that `where` marks to `value`.
inline void put_bytes_at(char* word, std::uint64_t where, char value) {
  for (; where != 0; where &= where - 1)
    word[std::countr_zero(where)] = value;
}

}  // namespace

#ifdef ZIVUVI_HAS_VECTOR_PATHS
namespace {

#define ZIVUVI_AVX512_VBMI2 \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")))

// For each mask of 8 bytes to keep, the shuffle that packs them to the front.
constexpr std::array<std::uint64_t, 256> make_pack_shuffles() {
  std::array<std::uint64_t, 256> shuffles{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t shuffle = 0;
    int at = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      if ((keep >> byte & 1) != 0) shuffle |= std::uint64_t{byte} << (8 * at++);
    }
    for (; at < 8; ++at)
      shuffle |= std::uint64_t{0x80} << (8 * at);
    shuffles[keep] = shuffle;
  }
  return shuffles;
}
constexpr std::array<std::uint64_t, 256> kPackShuffles = make_pack_shuffles();

// The words of 64 bytes whose quotes open and close within their lines: for
// a line feed in open quotes (a quote left unclosed) the word goes byte by
// byte. Pack(word, keep, out) stores the kept bytes of the word at out,
// which lies at or before the word, and returns their count.
template <class Masks, class Pack>
[[gnu::always_inline]] inline char* drop_quotes_in_words(char* first, char* last, char delimiter,
                                                         char delimiter_in_quotes, bool& in_quotes,
                                                         Masks masks, Pack pack) {
  char* out = first;
  char* in = first;
  std::uint64_t open = in_quotes ? ~std::uint64_t{0} : 0;
  while (last - in >= 64) {
    alignas(64) char word[64];
    std::memcpy(word, in, 64);
    std::uint64_t quotes;
    std::uint64_t line_feeds;
    std::uint64_t delimiters;
    masks(word, delimiter, quotes, line_feeds, delimiters);
    const std::uint64_t quoted = prefix_xor(quotes) ^ open;
    if ((quoted & line_feeds) != 0) {
      bool state = open != 0;
      char* const end = drop_quotes_bytewise(in, in + 64, delimiter, delimiter_in_quotes, state);
      const auto kept = static_cast<std::size_t>(end - in);
      std::memmove(out, in, kept);
      out += kept;
      open = state ? ~std::uint64_t{0} : 0;
    } else {
      put_bytes_at(word, delimiters & quoted, delimiter_in_quotes);
      out += pack(word, ~quotes, out);
      open = static_cast<std::uint64_t>(static_cast<std::int64_t>(quoted) >> 63);
    }
    in += 64;
  }
  bool state = open != 0;
  char* const end = drop_quotes_bytewise(in, last, delimiter, delimiter_in_quotes, state);
  in_quotes = state;
  const auto kept = static_cast<std::size_t>(end - in);
  std::memmove(out, in, kept);
  return out + kept;
}

ZIVUVI_AVX2 inline std::uint64_t bytes_equal_avx2(__m256i low, __m256i high, char c) {
  const __m256i wanted = _mm256_set1_epi8(c);
  const auto low_bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
  const auto high_bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
  return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32;
}

ZIVUVI_AVX2 inline void masks_avx2(const char* word, char delimiter, std::uint64_t& quotes,
                                   std::uint64_t& line_feeds, std::uint64_t& delimiters) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(word));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(word + 32));
  quotes = bytes_equal_avx2(low, high, kQuote);
  line_feeds = bytes_equal_avx2(low, high, kLineFeed);
  delimiters = bytes_equal_avx2(low, high, delimiter);
}

// Eight bytes at a time, each packed by a byte shuffle.
ZIVUVI_AVX2 inline std::size_t pack_avx2(const char* word, std::uint64_t keep, char* out) {
  std::size_t kept = 0;
  for (int group = 0; group < 8; ++group) {
    const auto group_keep = static_cast<unsigned>(keep >> (8 * group) & 0xFF);
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(word + 8 * group));
    const __m128i shuffle = _mm_cvtsi64_si128(static_cast<long long>(kPackShuffles[group_keep]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kept), _mm_shuffle_epi8(bytes, shuffle));
    kept += static_cast<std::size_t>(std::popcount(group_keep));
  }
  return kept;
}

}  // namespace

ZIVUVI_AVX2 char* drop_quotes_avx2(char* first, char* last, char delimiter,
                                   char delimiter_in_quotes, bool& in_quotes) {
  return drop_quotes_in_words(first, last, delimiter, delimiter_in_quotes, in_quotes, masks_avx2,
                              pack_avx2);
}

namespace {

ZIVUVI_AVX512_VBMI2 inline void masks_avx512(const char* word, char delimiter,
                                             std::uint64_t& quotes, std::uint64_t& line_feeds,
                                             std::uint64_t& delimiters) {
  const __m512i bytes = _mm512_load_si512(word);
  quotes = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(kQuote));
  line_feeds = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(kLineFeed));
  delimiters = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(delimiter));
}

// The whole word in one compression.
ZIVUVI_AVX512_VBMI2 inline std::size_t pack_avx512(const char* word, std::uint64_t keep,
                                                   char* out) {
  const __m512i packed = _mm512_maskz_compress_epi8(keep, _mm512_load_si512(word));
  _mm512_storeu_si512(out, packed);
  return static_cast<std::size_t>(std::popcount(keep));
}

}  // namespace

ZIVUVI_AVX512_VBMI2 char* drop_quotes_avx512(char* first, char* last, char delimiter,
                                             char delimiter_in_quotes, bool& in_quotes) {
  return drop_quotes_in_words(first, last, delimiter, delimiter_in_quotes, in_quotes, masks_avx512,
                              pack_avx512);
}

#endif

char* drop_quotes_bytewise(char* first, char* last, char delimiter, char delimiter_in_quotes,
                           bool& in_quotes) {
  bool quoted = in_quotes;
  char* out = first;
  // No branch on the bytes: quotes stand everywhere in a quoted table.
  for (const char* in = first; in != last; ++in) {
    const char c = *in;
    const bool quote = c == kQuote;
    quoted = (quoted != quote) && c != kLineFeed;
    *out = quoted && c == delimiter ? delimiter_in_quotes : c;
    out += quote ? 0 : 1;
  }
  in_quotes = quoted;
  return out;
}

}  // namespace zivuvi
