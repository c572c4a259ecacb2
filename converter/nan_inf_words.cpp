/*
 * Recognises a field that consists of a single word for infinity or NaN, with an optional sign
 * before it and white space around it, in either case of ASCII letters. The scan keeps its phase,
 * sign and lower-cased word between calls of feed, so a field may arrive in pieces; value then
 * compares the collected word with the known spellings.
 */
#include "nan_inf_words.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zivuvi {
namespace {

enum class Kind : unsigned char { none, infinity, not_a_number };

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Expects the word as feed stores it: lower-cased and without its sign.
Kind kind_of(std::string_view word, char decimal_separator) {
  using namespace std::string_view_literals;
  if (word == "inf"sv || word == "infinity"sv) return Kind::infinity;
  for (const std::string_view spelling : {"nan"sv, "na"sv, "#n/a"sv, "#div/0!"sv, "#value!"sv,
                                          "#num!"sv, "#ref!"sv, "#name?"sv, "#null!"sv}) {
    if (word == spelling) return Kind::not_a_number;
  }
  // C's nan(n-char-sequence).
  if (word.size() >= 5 && word.starts_with("nan("sv) && word.ends_with(")"sv)) {
    // The text between the brackets: "nan(12)" has 7 characters, so 2 from position 4. "nan()"
    // leaves none and is accepted.
    for (const char c : word.substr(4, word.size() - 5)) {
      if (!is_word_character(c)) return Kind::none;
    }
    return Kind::not_a_number;
  }
  // Older Microsoft runtimes: 1.#INF, 1.#IND, 1.#QNAN, 1.#SNAN.
  if (word.size() > 3 && word[0] == '1' &&
      (word[1] == '.' || word[1] == lower(decimal_separator)) && word[2] == '#') {
    // "1.#inf" leaves "inf". The separator is lower-cased for the comparison above because the
    // word already is.
    const std::string_view rest = word.substr(3);
    if (rest == "inf"sv) return Kind::infinity;
    if (rest == "ind"sv || rest == "qnan"sv || rest == "snan"sv) return Kind::not_a_number;
  }
  return Kind::none;
}

}  // namespace

void NanInfWordScan::feed(const char* first, const char* last) {
  for (const char* p = first; p != last && phase_ != Phase::no_word; ++p) {
    const char c = *p;
    switch (phase_) {
      case Phase::leading_space:
        if (is_space(c)) break;
        phase_ = Phase::word;
        // Only the first sign is taken off; in "+-inf" the word becomes "-inf", which matches no
        // spelling.
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          break;
        }
        [[fallthrough]];
      case Phase::word:
        if (is_space(c)) {
          phase_ = Phase::trailing_space;
        } else if (length_ == kLongestWord) {
          // One character more than kLongestWord rules the field out before it is stored.
          phase_ = Phase::no_word;
        } else {
          word_[length_++] = lower(c);
        }
        break;
      case Phase::trailing_space:
        // A second word, as in "nan 1", rules the field out, and so does "- inf", where the space
        // ends a still empty word.
        if (!is_space(c)) phase_ = Phase::no_word;
        break;
      case Phase::no_word:
        break;
    }
  }
}

bool NanInfWordScan::value(char decimal_separator, double& value) const {
  // An empty field or a lone sign has no word. Whenever this returns false, the caller's value is
  // left untouched.
  if (phase_ == Phase::no_word || length_ == 0) return false;
  switch (kind_of(std::string_view(word_, length_), decimal_separator)) {
    case Kind::none:
      return false;
    case Kind::infinity:
      value = negative_ ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
      return true;
    case Kind::not_a_number:
      // Quiet NaNs given by their bits, so that the sign is exact: the two patterns differ only in
      // the top bit.
      value = std::bit_cast<double>(negative_ ? std::uint64_t{0xFFF8000000000000u}
                                              : std::uint64_t{0x7FF8000000000000u});
      return true;
  }
  return false;
}

bool read_nan_inf_word(const char* first, const char* last, char decimal_separator, double& value) {
  NanInfWordScan scan;
  scan.feed(first, last);
  return scan.value(decimal_separator, value);
}

}  // namespace zivuvi
