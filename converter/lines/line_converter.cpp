#include "line_converter.h"

namespace zivuvi {
namespace {

// Whether parse_common_number, which takes nothing but signs, digits, the
// point or separator and exponent marks, always stops at the delimiter. A
// space or a tab does stop it (only the full rules pass over spaces), so a
// table that such delimiters separate takes the quick path too.
bool quick_path_stops_at(char delimiter, char separator) {
  return digit_value(delimiter) >= 10 && delimiter != '+' && delimiter != '-' && delimiter != '.' &&
         delimiter != 'e' && delimiter != 'E' && delimiter != separator;
}

}  // namespace

FieldRules make_field_rules(char decimal_separator, char delimiter, bool read_nan_inf_words,
                            const Kernels& kernels) {
  // A separator that is also the delimiter never stands inside a field.
  const char separator = decimal_separator == delimiter ? '.' : decimal_separator;
  const bool numbers_end_before_delimiter =
      (separator == '.' || is_foreign_to_numbers(separator)) &&
      quick_path_stops_at(delimiter, separator);
  // The kernels read fields that a number fills, and end lines at line feeds
  // alone.
  const bool takes_kernels = numbers_end_before_delimiter && !ends_line(delimiter);
  return {separator,
          delimiter,
          numbers_end_before_delimiter,
          read_nan_inf_words,
          takes_kernels ? kernels.line_kernels.convert_lines : nullptr,
          takes_kernels ? kernels.line_kernels.convert_piece : nullptr};
}

namespace {

bool is_blank(const char* first, const char* last, char delimiter) {
  for (; first != last; ++first) {
    if (!is_space(*first) && *first != delimiter) return false;
  }
  return true;
}

TextHint hint_for(const char* first, const char* last, char decimal_separator) {
  first = past_spaces(first, last);
  if (first != last && *first == '"') return TextHint::quoted;
  double word;
  return read_nan_inf_word(first, last, decimal_separator, word) ? TextHint::nan_inf_word
                                                                 : TextHint::none;
}

// [start, last): the field from its number on.
void note_text_after_number(const char* start, const char* last, const FieldRules& rules,
                            LinePlace place, std::int32_t column) {
  // Every field may be such a field (a decimal comma read with a point): the
  // hint only for the one the message shows.
  const bool shown = place.dropped->fields_with_text_after_number == 0;
  place.dropped->text_after_number(
      place.line, column, start, last,
      shown ? hint_for(start, last, rules.decimal_separator) : TextHint::none);
}

}  // namespace

double read_field_fully(const char* first, const char* last, const FieldRules& rules,
                        LinePlace place, std::int32_t column) {
  double value;
  // White space before the number, unless it is the decimal separator: a
  // field " 5" is 0.5 when a space marks the decimals.
  const char* const start = is_space(rules.decimal_separator) ? first : past_spaces(first, last);
  // The quick path is still the faster way to a field that starts with a
  // number where read_usual_field does not run, or after white space (the
  // fields of tables aligned in columns), which it does not pass over.
  if ((!rules.numbers_end_before_delimiter || start != first) &&
      (rules.decimal_separator == '.' || is_foreign_to_numbers(rules.decimal_separator))) {
    if (const char* number_end = parse_common_number(start, last, rules.decimal_separator, value)) {
      if (rules.read_nan_inf_words &&
          read_nan_inf_word(first, last, rules.decimal_separator, value)) {
        return value;
      }
      if (place.dropped != nullptr && past_spaces(number_end, last) != last)
        note_text_after_number(start, last, rules, place, column);
      return value;
    }
  }
  NumberScan scan;
  start_number(scan, rules.decimal_separator);
  scan_number(scan, start, last);
  value = number_value(scan);
  if (rules.read_nan_inf_words && read_nan_inf_word(first, last, rules.decimal_separator, value)) {
    return value;
  }
  if (place.dropped == nullptr) return value;
  if (holds_text_after_number(scan)) {
    note_text_after_number(start, last, rules, place, column);
  } else if (!holds_number(scan) && !is_blank(first, last, rules.delimiter)) {
    place.dropped->no_number(place.line, column, hint_for(first, last, rules.decimal_separator));
  }
  return value;
}

void note_more_fields(const char* first, const char* last, char delimiter, LinePlace place) {
  const char* const cut = find_or_end(first, last, kLineCut);
  if (!is_blank(first, cut, delimiter)) place.dropped->more_fields(place.line);
}

// Makes text available at source_.next(); false at the end of the text or
// when a read fails.
bool FieldsAcrossBlocks::next_piece() {
  if (read_failed_) return false;
  if (source_.next() != source_.end()) return true;
  if (!source_.refill()) {
    read_failed_ = true;
    return false;
  }
  return source_.next() != source_.end();
}

void FieldsAcrossBlocks::end_field_at(const char* field_end) {
  if (*field_end == kLineFeed) {
    line_ended_ = line_consumed_ = true;
    source_.take_to(field_end + 1);
  } else if (*field_end == kLineCut) {
    line_ended_ = true;
    source_.take_to(field_end);
  } else {
    source_.take_to(field_end + 1);
  }
}

double FieldsAcrossBlocks::next_value() {
  // A field that ends within the text in memory takes the quick path, as in
  // a line that lies whole in memory; only one that runs past it is read in
  // pieces.
  if (next_piece()) {
    double value;
    const char* const field_end =
        read_usual_field<TextStops::within_a_line>(source_.next(), source_.end(), rules_, value);
    if (field_end != nullptr) {
      end_field_at(field_end);
      return value;
    }
  }
  NumberScan scan;
  start_number(scan, rules_.decimal_separator);
  NanInfWordScan word;
  const std::int32_t column = column_++;
  for (;;) {
    if (!next_piece()) {
      line_ended_ = line_consumed_ = true;
      break;
    }
    const char* field_end = find_field_end(source_.next(), source_.end(), rules_.delimiter);
    scan_number(scan, source_.next(), field_end);
    if (rules_.read_nan_inf_words) word.feed(source_.next(), field_end);
    if (field_end == source_.end()) {
      source_.take_to(field_end);
      continue;
    }
    end_field_at(field_end);
    break;
  }
  double value = number_value(scan);
  if (rules_.read_nan_inf_words && word.value(rules_.decimal_separator, value)) return value;
  if (place_.dropped != nullptr && holds_text_after_number(scan)) {
    place_.dropped->text_after_number(place_.line, column, nullptr, nullptr, TextHint::none);
  } else if (place_.dropped != nullptr && !holds_number(scan) && has_text(scan)) {
    place_.dropped->no_number(place_.line, column, TextHint::none);
  }
  return value;
}

void FieldsAcrossBlocks::pass_over_rest() {
  // Fields beyond the columns, unless a zero byte cut the line: counted once.
  bool note = !line_ended_ && place_.dropped != nullptr;
  while (!line_consumed_ && next_piece()) {
    const char* line_feed = source_.find_line_feed(source_.next(), source_.end());
    if (note && !is_blank(source_.next(), find_or_end(source_.next(), line_feed, kLineCut),
                          rules_.delimiter)) {
      place_.dropped->more_fields(place_.line);
      note = false;
    }
    if (note && find_or_end(source_.next(), line_feed, kLineCut) != line_feed) note = false;
    if (line_feed != source_.end()) {
      source_.take_to(line_feed + 1);
      return;
    }
    source_.take_to(source_.end());
  }
}

bool pass_over_line(TextSource& source, const FieldRules& rules, LinePlace place) {
  FieldsAcrossBlocks fields(source, rules, place);
  fields.pass_over_rest();
  return !fields.read_failed();
}

}  // namespace zivuvi
