// What the reading rules pass over without a word in the values: fields
// beyond the count the first line fixed, and fields after the first line
// whose text holds no number, which read 0. Counted where they are met, on
// any thread, and told once at the end with the first place in table order.
#pragma once

#include <cstdint>
#include <string>

namespace zivuvi {

// What the first field without a number looked like: a hint for the option
// that would read it.
enum class TextHint : std::uint8_t { none, quoted, nan_inf_word };

struct DroppedData {
  static constexpr std::int64_t kNowhere = -1;

  std::int64_t lines_with_more_fields = 0;
  std::int64_t first_line_with_more_fields = kNowhere;  // lines from 0, the first line's
  std::int64_t fields_without_number = 0;
  std::int64_t first_line_without_number = kNowhere;
  std::int32_t first_column_without_number = 0;  // from 0
  TextHint first_hint = TextHint::none;

  bool any() const { return lines_with_more_fields != 0 || fields_without_number != 0; }

  void more_fields(std::int64_t line) {
    if (lines_with_more_fields++ == 0) first_line_with_more_fields = line;
  }

  // The first line's words are its header: only later lines count.
  void no_number(std::int64_t line, std::int32_t column, TextHint hint) {
    if (line == 0) return;
    if (fields_without_number++ == 0) {
      first_line_without_number = line;
      first_column_without_number = column;
      first_hint = hint;
    }
  }

  // Adds what a later part of the table dropped.
  void add(const DroppedData& later) {
    if (lines_with_more_fields == 0)
      first_line_with_more_fields = later.first_line_with_more_fields;
    lines_with_more_fields += later.lines_with_more_fields;
    if (fields_without_number == 0) {
      first_line_without_number = later.first_line_without_number;
      first_column_without_number = later.first_column_without_number;
      first_hint = later.first_hint;
    }
    fields_without_number += later.fields_without_number;
  }
};

// Where a line's fields are counted: null when nobody asks.
struct LinePlace {
  DroppedData* dropped;
  std::int64_t line;  // in the table, from 0
};

// The warnings that tell of it, each a line without the program's name: the
// tool's and zivuvi_read's.
std::string more_fields_warning(const DroppedData& dropped, std::int64_t skip_lines,
                                std::int32_t columns);
std::string no_number_warning(const DroppedData& dropped, std::int64_t skip_lines);

// 1234567 as 1,234,567, as messages give counts.
std::string with_thousands(std::int64_t number);

}  // namespace zivuvi
