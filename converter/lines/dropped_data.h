// What the reading rules pass over without a word in the values: fields
// beyond the count the first line fixed, fields after the first line whose
// text holds no number, which read 0, and those whose number is followed by
// text, which reads as the number alone (1,5 with a decimal point, the wrong
// delimiter). Counted where they are met, on any thread, and told once at the
// end with the first place in table order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace zivuvi {

// What the first field without a number looked like: a hint for the option
// that would read it.
enum class TextHint : std::uint8_t { none, quoted, nan_inf_word };

struct DroppedData {
  static constexpr std::int64_t kNowhere = -1;

  // Of the first line, whose words read 0 as a header's do: told apart, for
  // a header is the usual cause and --skip the mend.
  std::int32_t first_line_fields_without_number = 0;
  TextHint first_line_hint = TextHint::none;
  std::int64_t lines_with_more_fields = 0;
  std::int64_t first_line_with_more_fields = kNowhere;  // lines from 0, the first line's
  std::int64_t fields_without_number = 0;
  std::int64_t first_line_without_number = kNowhere;
  std::int32_t first_column_without_number = 0;  // from 0
  TextHint first_hint = TextHint::none;
  std::int64_t fields_with_text_after_number = 0;
  std::int64_t first_line_with_text_after_number = kNowhere;
  std::int32_t first_column_with_text_after_number = 0;  // from 0
  // The start of that field, for the message: what the user sees is what to
  // mend. Empty when the field was read in pieces.
  static constexpr int kShownText = 24;
  char first_text_after_number[kShownText + 1] = {};  // one more: whether it was cut
  std::uint8_t first_text_after_number_length = 0;
  TextHint first_text_after_hint = TextHint::none;

  void more_fields(std::int64_t line) {
    if (lines_with_more_fields++ == 0) first_line_with_more_fields = line;
  }

  void no_number(std::int64_t line, std::int32_t column, TextHint hint) {
    if (line == 0) {
      if (first_line_fields_without_number++ == 0) first_line_hint = hint;
      return;
    }
    if (fields_without_number++ == 0) {
      first_line_without_number = line;
      first_column_without_number = column;
      first_hint = hint;
    }
  }

  // The first line's fields may be header words that start with a digit
  // ("2nd run"): only later lines count. [first, last) is the field's text.
  void text_after_number(std::int64_t line, std::int32_t column, const char* first,
                         const char* last, TextHint hint) {
    if (line == 0) return;
    if (fields_with_text_after_number++ == 0) {
      first_line_with_text_after_number = line;
      first_column_with_text_after_number = column;
      first_text_after_hint = hint;
      first_text_after_number_length = 0;
      for (; first != last && first_text_after_number_length <= kShownText; ++first)
        first_text_after_number[first_text_after_number_length++] = *first;
    }
  }

  // Lines are counted from `by` further on: a part's lines within the table.
  void move_lines(std::int64_t by) {
    for (std::int64_t* line : {&first_line_with_more_fields, &first_line_without_number,
                               &first_line_with_text_after_number}) {
      if (*line != kNowhere) *line += by;
    }
  }

  // Adds what a later part of the table dropped.
  void add(const DroppedData& later) {
    if (first_line_fields_without_number == 0) first_line_hint = later.first_line_hint;
    first_line_fields_without_number += later.first_line_fields_without_number;
    if (lines_with_more_fields == 0)
      first_line_with_more_fields = later.first_line_with_more_fields;
    lines_with_more_fields += later.lines_with_more_fields;
    if (fields_without_number == 0) {
      first_line_without_number = later.first_line_without_number;
      first_column_without_number = later.first_column_without_number;
      first_hint = later.first_hint;
    }
    fields_without_number += later.fields_without_number;
    if (fields_with_text_after_number == 0) {
      first_line_with_text_after_number = later.first_line_with_text_after_number;
      first_column_with_text_after_number = later.first_column_with_text_after_number;
      std::copy(std::begin(later.first_text_after_number), std::end(later.first_text_after_number),
                first_text_after_number);
      first_text_after_number_length = later.first_text_after_number_length;
      first_text_after_hint = later.first_text_after_hint;
    }
    fields_with_text_after_number += later.fields_with_text_after_number;
  }
};

// Where a line's fields are counted: null when nobody asks.
struct LinePlace {
  DroppedData* dropped;
  std::int64_t line;  // in the table, from 0
};

// A warning that tells of it: the tool's and zivuvi_read's.
struct DroppedWarning {
  const char* id;    // Octave's warning identifier, which a user can turn off
  std::string text;  // a line without the program's name
};

// The warnings `dropped` calls for, in the order they are told, for a table
// of `columns` columns after `skip_lines` lines passed over.
std::vector<DroppedWarning> dropped_warnings(const DroppedData& dropped, std::int64_t skip_lines,
                                             std::int32_t columns);

// 1234567 as 1,234,567, as messages give counts.
std::string with_thousands(std::int64_t number);

}  // namespace zivuvi
