// The spellings of infinity and not-a-number that --nan-inf reads, field by
// field.
#include "nan_inf_words.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "reference_table.h"

namespace zivuvi {
namespace {

// Results are compared as bit patterns, because a NaN is unequal even to itself and == would not
// tell its sign. Exponent bits all ones with a zero fraction make an infinity, the top fraction
// bit makes it a quiet NaN, and a leading F instead of 7 is the sign.
constexpr std::uint64_t kInfinity = 0x7FF0000000000000u;
constexpr std::uint64_t kNegativeInfinity = 0xFFF0000000000000u;
constexpr std::uint64_t kNan = 0x7FF8000000000000u;
constexpr std::uint64_t kNegativeNan = 0xFFF8000000000000u;
constexpr std::uint64_t kNoWord = 1;  // not a double this test expects

// Folds the reader's flag and value into one number, so that one EXPECT_EQ catches a refusal as
// well as wrong bits. kNoWord is the pattern of the smallest subnormal, which differs from all
// four constants above. value starts uninitialised and may be looked at only after the reader has
// returned true.
std::uint64_t read(const std::string& field, char separator) {
  double value;
  if (!read_nan_inf_word(field.data(), field.data() + field.size(), separator, value)) {
    return kNoWord;
  }
  return std::bit_cast<std::uint64_t>(value);
}

// The sign comes from the field's own minus, and every NaN has the same quiet pattern: neither the
// payload in "-NAN(ind)" nor the S of "1.#SNAN" shows in the bits. With a comma as separator both
// "1,#INF" and "1.#INF" are words.
TEST(NanInfWords, ReadWhatOtherProgramsWrite) {
  const struct {
    const char* field;
    char separator;
    std::uint64_t bits;
  } cases[] = {
      // Octave, MATLAB, R
      {"Inf", '.', kInfinity},
      {"-Inf", '.', kNegativeInfinity},
      {"NaN", '.', kNan},
      {"NA", '.', kNan},
      // numpy savetxt, glibc printf
      {"inf", '.', kInfinity},
      {"-inf", '.', kNegativeInfinity},
      {"nan", '.', kNan},
      {"-nan", '.', kNegativeNan},
      {"infinity", '.', kInfinity},
      {"-Infinity", '.', kNegativeInfinity},
      {"nan(0x7ff8)", '.', kNan},
      {"-NAN(ind)", '.', kNegativeNan},
      {"nan()", '.', kNan},
      // older Microsoft runtimes, in a point and a comma locale
      {"1.#INF", '.', kInfinity},
      {"-1.#INF", '.', kNegativeInfinity},
      {"-1.#IND", '.', kNegativeNan},
      {"1.#QNAN", '.', kNan},
      {"1.#SNAN", '.', kNan},
      {"1,#INF", ',', kInfinity},
      {"-1,#IND", ',', kNegativeNan},
      {"1.#INF", ',', kInfinity},
      // the same printed with %f and %e
      {"1.#INF00", '.', kInfinity},
      {"-1.#INF00", '.', kNegativeInfinity},
      {"1.#QNAN0", '.', kNan},
      {"-1.#IND00", '.', kNegativeNan},
      {"1.#INF00e+000", '.', kInfinity},
      {"-1.#IND00e+000", '.', kNegativeNan},
      {"1,#INF00", ',', kInfinity},
      {"-1,#IND00e+000", ',', kNegativeNan},
      // spreadsheets
      {"#N/A", '.', kNan},
      {"#DIV/0!", '.', kNan},
      {"#VALUE!", '.', kNan},
      {"#NUM!", '.', kNan},
      {"#REF!", '.', kNan},
      {"#NAME?", '.', kNan},
      {"#NULL!", '.', kNan},
      {"-#n/a", '.', kNegativeNan},
      // what the default rules already read, the same
      {"+INF", '.', kInfinity},
      {"-NAN", '.', kNegativeNan},
      // any case, white space around
      {"iNfInItY", '.', kInfinity},
      {"  nan\t", '.', kNan},
      {"\t-Inf  ", '.', kNegativeInfinity},
      {"+nan", '.', kNan},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bits, read(c.field, c.separator)) << c.field;
    double model;
    // ASSERT, not EXPECT: model is set only when the reference accepts the field, so the test must
    // stop before comparing it.
    ASSERT_TRUE(reference::nan_inf_word(c.field, c.separator, model)) << c.field;
    EXPECT_EQ(c.bits, std::bit_cast<std::uint64_t>(model)) << c.field;
  }
}

// Near misses: words cut short, run on, signed twice, split by a space or quoted. After "1.#INF"
// only zeros may follow, so "1.#INF01" fails, and an exponent needs digits, so "1.#INF00e" does
// too.
TEST(NanInfWords, AreNoWordsWithMoreTextOrAlone) {
  for (const char* field :
       {"",         "   ",      "+",         "-",           "Name",     "Information",
        "National", "Nation",   "info",      "nanometer",   "inf1",     "1inf",
        "in f",     "- inf",    "--inf",     "+-nan",       "na n",     "nan(",
        "nan(1",    "nan(a-b)", "nan)",      "1.#INFINITY", "2.#INF",   "1.#",
        "1.#IN",    "1#INF",    "#N/A!",     "#DIV/0",      "N/A",      "#na",
        "\"NaN\"",  "'inf'",    "NaN;",      "1.5",         "0",        "1e5",
        "-",        "1.#INF01", "1.#INF00e", "1.#INFe+",    "1.#INF0x", "nan(a)b",
        "nan(()"}) {
    EXPECT_EQ(kNoWord, read(field, '.')) << field;
    double model;
    EXPECT_FALSE(reference::nan_inf_word(field, '.', model)) << field;
  }
  // A comma stands for the point only where the table's separator is one.
  EXPECT_EQ(kNoWord, read("1,#INF", '.'));
  // A payload of any length, as C allows.
  for (const std::size_t length : {59u, 60u, 200u, 100000u}) {
    EXPECT_EQ(kNegativeNan, read(" -nan(" + std::string(length, 'x') + ") ", '.')) << length;
    // One bad character after 100000 good ones, or a bracket that never closes, must still be
    // noticed, so the payload has to be checked to its end.
    EXPECT_EQ(kNoWord, read("nan(" + std::string(length, 'x') + "-)", '.')) << length;
    EXPECT_EQ(kNoWord, read("nan(" + std::string(length, 'x'), '.')) << length;
  }
  // Other words stay bounded.
  EXPECT_EQ(kNoWord, read(std::string(100, 'n'), '.'));
}

TEST(NanInfWords, ReadTheSameInPieces) {
  for (const std::string& field :
       {std::string(" -Infinity "), std::string("#DIV/0!"), std::string("1,#IND"),
        std::string("Nation"), std::string("nan(x_1)"), std::string("-1,#INF00e+000"),
        "nan(" + std::string(70, 'a') + ") "}) {
    // Cuts at 0 and at size() are included, so an empty first or second piece must change nothing.
    // The seven bytes of "#DIV/0!" give eight cuts, each with a fresh scan.
    for (std::size_t cut = 0; cut <= field.size(); ++cut) {
      NanInfWordScan scan;
      scan.feed(field.data(), field.data() + cut);
      scan.feed(field.data() + cut, field.data() + field.size());
      double value = 0;
      const bool word = scan.value(',', value);
      EXPECT_EQ(read(field, ','), word ? std::bit_cast<std::uint64_t>(value) : kNoWord)
          << field << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace zivuvi
