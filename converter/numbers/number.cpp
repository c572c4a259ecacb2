/*
 * Turns decimal text into a double by a scan that can stop and resume between any two bytes.
 * start_number must reset a NumberScan before scan_number is fed the pieces of the field in order;
 * the scan gathers sign, significand, scale and written exponent, and number_value combines them
 * at the end. parse_number tries parse_common_number first and falls back on this scan, so both
 * must give the same value for whatever the quick path accepts.
 */
#include "number.h"

#include <bit>
#include <limits>

#include "line_rules.h"

namespace zivuvi {
namespace {

// "0.05" gives significand 5 and scale -2: the zero before the point changes nothing, the one
// behind it lowers the scale, and the 5 is kept and lowers it again.
void add_mantissa_digit(NumberScan& scan, unsigned digit) {
  scan.any_digit = true;
  if (scan.significand == 0 && digit == 0) {
    if (scan.after_point) --scan.scale;
  } else if (scan.significand < kIntegerPowersOfTen[kMaxSignificantDigits - 1]) {
    // Fewer than 19 digits kept: the first of them is not zero.
    scan.significand = scan.significand * 10 + digit;
    if (scan.after_point) --scan.scale;
  } else if (!scan.after_point) {
    // The significand is full, so a further integer digit is dropped and only its place counts:
    // 12345678901234567890 keeps 1234567890123456789 with scale 1. Further fraction digits change
    // nothing.
    ++scan.scale;
  }
}

}  // namespace

void start_number(NumberScan& scan, char decimal_separator) {
  scan = NumberScan{};
  scan.phase = NumberScan::Phase::leading_space;
  scan.separator = decimal_separator;
  scan.separator_pending = decimal_separator != '.';
}

void scan_number(NumberScan& scan, const char* first, const char* last) {
  using Phase = NumberScan::Phase;
  using Special = NumberScan::Special;
  for (const char* p = first; p != last; ++p) {
    char c = *p;
    // Comes before the other tests and succeeds once per field at most: with a comma as separator,
    // "1,5,2" is read as 1.5 and the second comma is text after the number.
    if (scan.separator_pending && c == scan.separator) {
      c = '.';
      scan.separator_pending = false;
    }
    if (scan.phase == Phase::leading_space) {
      if (is_space(c)) continue;
      if (c == '+' || c == '-') {
        scan.negative = c == '-';
        scan.phase = Phase::after_sign;
        continue;
      }
      scan.phase = Phase::mantissa;
    } else if (scan.phase == Phase::after_sign) {
      if (c == 'I' || c == 'N') {
        scan.special = c == 'I' ? Special::infinity : Special::not_a_number;
        scan.word_matched = 1;
        scan.phase = Phase::word;
        continue;
      }
      scan.phase = Phase::mantissa;
    }
    switch (scan.phase) {
      case Phase::word: {
        const char* word = scan.special == Special::infinity ? "INF" : "NAN";
        if (c != word[scan.word_matched]) {
          // word_matched stays below 3, so "+INX" counts as no number.
          scan.special = Special::none;
          scan.phase = Phase::done;
          return;
        }
        if (++scan.word_matched == 3) scan.phase = Phase::trailing;
        continue;
      }
      case Phase::mantissa: {
        const unsigned digit = digit_value(c);
        if (digit < 10) {
          add_mantissa_digit(scan, digit);
          continue;
        }
        if (c == '.' && !scan.after_point) {
          scan.after_point = true;
          continue;
        }
        if ((c == 'e' || c == 'E') && scan.any_digit) {
          scan.phase = Phase::exponent_mark;
          continue;
        }
        if (!scan.any_digit) {
          scan.phase = Phase::done;
          return;
        }
        // The byte that ended the number has yet to be judged as white space or text, hence the
        // fall through.
        scan.phase = Phase::trailing;
        [[fallthrough]];
      }
      case Phase::trailing:
        if (is_space(c)) continue;
        scan.text_after = true;
        scan.phase = Phase::done;
        return;
      case Phase::exponent_mark:
        if (c == '+' || c == '-') {
          scan.exponent_negative = c == '-';
          scan.phase = Phase::exponent_sign;
          continue;
        }
        [[fallthrough]];
      case Phase::exponent_sign:
      case Phase::exponent_digits: {
        const unsigned digit = digit_value(c);
        if (digit < 10) {
          scan.phase = Phase::exponent_digits;
          // Tested before the multiplication, so the exponent stays below 10 * 2^50 and cannot
          // overflow, however many digits follow.
          if (scan.written_exponent < kExponentCeiling) {
            scan.written_exponent = scan.written_exponent * 10 + digit;
          }
          continue;
        }
        if (scan.phase == Phase::exponent_digits && is_space(c)) {
          scan.phase = Phase::trailing;
          continue;
        }
        // An exponent mark without digits is text after the number too.
        scan.text_after = true;
        scan.phase = Phase::done;
        return;
      }
      default:
        return;
    }
  }
}

double number_value(const NumberScan& scan) {
  if (scan.word_matched == 3) {
    if (scan.special == NumberScan::Special::infinity) {
      return scan.negative ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    }
    return quiet_not_a_number(scan.negative);
  }
  double magnitude = 0.0;
  if (scan.any_digit) {
    // Only an exponent with digits counts; "1e" and "1e-" leave it at zero.
    const std::int64_t exponent =
        scan.scale + (scan.exponent_negative ? -scan.written_exponent : scan.written_exponent);
    // "1.25e3" arrives as significand 125 and exponent -2 + 3 = 1, which makes 1250.
    magnitude = decimal_to_double_quickly(scan.significand, exponent);
  }
  return scan.negative ? -magnitude : magnitude;
}

double parse_number(const char* first, const char* last, char decimal_separator) {
  double value;
  // With '-' as the separator the scan reads "-5" as 0.5, while the quick path would take the sign
  // first and give -5; such separators go straight to the scan.
  if ((decimal_separator == '.' || is_foreign_to_numbers(decimal_separator)) &&
      parse_common_number(first, last, decimal_separator, value) != nullptr) {
    return value;
  }
  return parse_number_fully(first, last, decimal_separator);
}

double parse_number_fully(const char* first, const char* last, char decimal_separator) {
  NumberScan scan;
  start_number(scan, decimal_separator);
  scan_number(scan, first, last);
  return number_value(scan);
}

}  // namespace zivuvi
