/*
 * Recognises a field that holds nothing but a spelling of infinity or not-a-number, apart from
 * white space and a sign. NanInfWordScan::feed is a state machine that keeps its phase between
 * calls, strips the space and the sign, and collects the word in lower case in a fixed buffer.
 * value then compares that word with the known spellings through kind_of and applies the sign.
 * read_nan_inf_word runs both steps on a field that is in one piece.
 */
#include "nan_inf_words.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "common_number.h"
#include "line_rules.h"

namespace zivuvi {
namespace {

enum class Kind : unsigned char { none, infinity, not_a_number };

// ASCII only, so the result does not depend on the locale; other bytes pass unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What printf writes after the word: zeros to its precision, then, for %e,
// an exponent.
bool is_printf_tail(std::string_view tail) {
  // "00e+000" passes: two zeros, the mark, a sign, then digits. An empty tail passes too, but "e+"
  // fails, as a mark needs at least one digit.
  std::size_t at = 0;
  while (at < tail.size() && tail[at] == '0')
    ++at;
  if (at == tail.size()) return true;
  if (tail[at] != 'e') return false;
  ++at;
  if (at < tail.size() && (tail[at] == '+' || tail[at] == '-')) ++at;
  if (at == tail.size()) return false;
  for (; at < tail.size(); ++at) {
    if (tail[at] < '0' || tail[at] > '9') return false;
  }
  return true;
}

Kind kind_of(std::string_view word, char decimal_separator) {
  using namespace std::string_view_literals;
  if (word == "inf"sv || word == "infinity"sv) return Kind::infinity;
  for (const std::string_view spelling : {"nan"sv, "na"sv, "#n/a"sv, "#div/0!"sv, "#value!"sv,
                                          "#num!"sv, "#ref!"sv, "#name?"sv, "#null!"sv}) {
    if (word == spelling) return Kind::not_a_number;
  }
  // C's nan(n-char-sequence), its payload checked as it passed.
  if (word == "nan()"sv) return Kind::not_a_number;
  // Older Microsoft runtimes: 1.#INF, 1.#IND, 1.#QNAN, 1.#SNAN, with the
  // zeros of %f's precision and %e's exponent behind (1.#INF00,
  // 1.#INF00e+000).
  if (word.size() > 3 && word[0] == '1' &&
      (word[1] == '.' || word[1] == lower(decimal_separator)) && word[2] == '#') {
    for (const auto& [name, kind] :
         {std::pair{"inf"sv, Kind::infinity}, std::pair{"ind"sv, Kind::not_a_number},
          std::pair{"qnan"sv, Kind::not_a_number}, std::pair{"snan"sv, Kind::not_a_number}}) {
      const std::string_view rest = word.substr(3);
      // For "1.#inf00" rest is "inf00" and the tail "00". No name is a prefix of another, so their
      // order does not matter.
      if (rest.starts_with(name) && is_printf_tail(rest.substr(name.size()))) return kind;
    }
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
        if (c == '+' || c == '-') {
          // The sign is not stored, so the spellings need no signed forms. A second sign is kept
          // as part of the word, which then matches none of them.
          negative_ = c == '-';
          break;
        }
        [[fallthrough]];
      case Phase::word:
        if (is_space(c)) {
          // A space right after the sign also ends the word, still empty, so "- inf" is refused.
          phase_ = Phase::trailing_space;
        } else if (length_ == kLongestWord) {
          phase_ = Phase::no_word;
        } else {
          word_[length_++] = lower(c);
          if (length_ == 4 && std::string_view(word_, 4) == "nan(") phase_ = Phase::nan_payload;
        }
        break;
      case Phase::nan_payload:
        // The payload is not kept: the word is "nan()" whatever its length.
        if (c == ')') {
          word_[length_++] = c;
          phase_ = Phase::trailing_space;
        } else if (!is_word_character(lower(c))) {
          phase_ = Phase::no_word;
        }
        break;
      case Phase::trailing_space:
        if (!is_space(c)) phase_ = Phase::no_word;
        break;
      case Phase::no_word:
        break;
    }
  }
}

bool NanInfWordScan::value(char decimal_separator, double& value) const {
  // An unclosed payload such as "nan(12" is no word, and neither is an empty field or a lone sign.
  // The caller's value is left untouched whenever the result is false.
  if (phase_ == Phase::no_word || phase_ == Phase::nan_payload || length_ == 0) return false;
  switch (kind_of(std::string_view(word_, length_), decimal_separator)) {
    case Kind::none:
      return false;
    case Kind::infinity:
      value = negative_ ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
      return true;
    case Kind::not_a_number:
      value = quiet_not_a_number(negative_);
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
