// The spellings of infinity and not-a-number that other programs write (Octave
// and MATLAB, C's printf, older Microsoft runtimes, R, spreadsheets), read on
// request: a field counts only when one of them fills it, white space around
// allowed, in any letter case, after an optional sign. The default rules know
// only +INF, -INF, +NAN and -NAN, and scripts rely on that.
#pragma once

#include <cstddef>

namespace zivuvi {

// Fed a field in one piece or several, in order, as a field longer than the
// reader's block comes. Holds at most kLongestWord bytes of it: the payload
// of nan(...), which C lets run to any length, is checked as it passes.
class NanInfWordScan {
 public:
  void feed(const char* first, const char* last);

  // True when the field was such a word; value is then infinity of its
  // sign, or the quiet not-a-number that +NAN and -NAN give. "1.#INF" may
  // have the decimal separator for its point, as a runtime in that locale
  // writes it.
  bool value(char decimal_separator, double& value) const;

 private:
  // Longer than any word but nan(...), whose payload is not kept.
  static constexpr std::size_t kLongestWord = 64;
  enum class Phase : unsigned char {
    leading_space,
    word,
    nan_payload,  // after "nan(": word characters up to ')'
    trailing_space,
    no_word
  };

  Phase phase_ = Phase::leading_space;
  bool negative_ = false;
  std::size_t length_ = 0;
  char word_[kLongestWord];  // lower case
};

// A whole field at once.
bool read_nan_inf_word(const char* first, const char* last, char decimal_separator, double& value);

}  // namespace zivuvi
