/*
 * Turns the counts and first positions gathered in a DroppedData into warnings for the user, each
 * an identifier paired with a sentence. dropped_warnings tests one count per kind of loss and
 * calls that kind's builder only when the count is not zero, so the builders word one or many and
 * never zero. Stored lines and columns count from 0 and printed ones from 1, and the skipped lines
 * are added back so that a printed line number is the one in the whole input.
 */
#include "dropped_data.h"

namespace zivuvi {

// Puts a comma wherever a multiple of three digits is left to write. The test for '-' stops one
// straight after the sign: -123456 gives -123,456, and -123 stays as it is instead of becoming
// -,123.
std::string with_thousands(std::int64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

namespace {

std::string more_fields_warning(const DroppedData& dropped, std::int64_t skip_lines,
                                std::int32_t columns) {
  const std::int64_t first_line = skip_lines + 1;
  return with_thousands(dropped.lines_with_more_fields) +
         (dropped.lines_with_more_fields == 1 ? " line holds" : " lines hold") + " more than the " +
         with_thousands(columns) + (columns == 1 ? " field" : " fields") + " of line " +
         std::to_string(first_line) + (dropped.lines_with_more_fields == 1 ? "; its" : "; their") +
         " extra fields were dropped (first: line " +
         std::to_string(first_line + dropped.first_line_with_more_fields) +
         "). --skip N passes over header lines.";
}

// The option that would read a field without a number like the first one.
const char* option_for(TextHint hint) {
  // Each text starts with a space because callers append it straight after a finished sentence.
  // Hints other than these two fall through to the --skip advice.
  return hint == TextHint::quoted ? " --quotes reads quoted numbers."
         : hint == TextHint::nan_inf_word
             ? " --nan-inf reads such words as infinity and not-a-number."
             : " --skip N passes over header lines.";
}

std::string no_number_warning(const DroppedData& dropped, std::int64_t skip_lines) {
  // The advice follows the first such field alone, even when later ones hold another kind of text.
  const char* hint = option_for(dropped.first_hint);
  const bool one = dropped.fields_without_number == 1;
  return with_thousands(dropped.fields_without_number) + (one ? " field" : " fields") +
         " after the first line " + (one ? "holds" : "hold") + " text and no number and " +
         (one ? "reads" : "read") + " 0 (first: line " +
         std::to_string(skip_lines + 1 + dropped.first_line_without_number) + ", field " +
         std::to_string(dropped.first_column_without_number + 1) + ")." + hint;
}

std::string first_line_no_number_warning(const DroppedData& dropped, std::int64_t skip_lines) {
  const bool one = dropped.first_line_fields_without_number == 1;
  return with_thousands(dropped.first_line_fields_without_number) + (one ? " field" : " fields") +
         " of line " + std::to_string(skip_lines + 1) + (one ? " holds" : " hold") +
         " text and no number and " + (one ? "reads" : "read") + " 0." +
         (dropped.first_line_hint == TextHint::none ? " A header?" : "") +
         option_for(dropped.first_line_hint);
}

std::string text_after_number_warning(const DroppedData& dropped, std::int64_t skip_lines) {
  const bool one = dropped.fields_with_text_after_number == 1;
  std::string shown;
  // The recorded length can exceed the kShownText bytes that are read here, so it is capped before
  // the loop indexes the array.
  const int length = std::min<int>(dropped.first_text_after_number_length, DroppedData::kShownText);
  for (int i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(dropped.first_text_after_number[i]);
    // A byte that could upset the terminal, or cut a character in two.
    shown += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  }
  // Compares the uncapped length, so the dots appear only when text was cut off.
  if (dropped.first_text_after_number_length > DroppedData::kShownText) shown += "...";
  return with_thousands(dropped.fields_with_text_after_number) + (one ? " field" : " fields") +
         " after the first line " + (one ? "holds" : "hold") + " text after " +
         (one ? "its" : "their") + " number and " + (one ? "reads" : "read") +
         " as the number alone (first: line " +
         std::to_string(skip_lines + 1 + dropped.first_line_with_text_after_number) + ", field " +
         std::to_string(dropped.first_column_with_text_after_number + 1) +
         (shown.empty() ? "" : ", \"" + shown + "\"") + ")." +
         (dropped.first_text_after_hint == TextHint::nan_inf_word
              ? " --nan-inf reads such words as infinity and not-a-number."
              : " Is the decimal separator or the delimiter another character?");
}

}  // namespace

// The order of the tests is the order of the warnings, and the result is empty when nothing was
// lost. Two kinds share the identifier zivuvi:fields_without_number, the first line's fields and
// those after it, so both can appear in one result.
std::vector<DroppedWarning> dropped_warnings(const DroppedData& dropped, std::int64_t skip_lines,
                                             std::int32_t columns) {
  std::vector<DroppedWarning> warnings;
  if (dropped.first_line_fields_without_number != 0) {
    warnings.push_back(
        {"zivuvi:fields_without_number", first_line_no_number_warning(dropped, skip_lines)});
  }
  if (dropped.lines_with_more_fields != 0) {
    warnings.push_back(
        {"zivuvi:dropped_fields", more_fields_warning(dropped, skip_lines, columns)});
  }
  if (dropped.fields_without_number != 0)
    warnings.push_back({"zivuvi:fields_without_number", no_number_warning(dropped, skip_lines)});
  if (dropped.fields_with_text_after_number != 0) {
    warnings.push_back(
        {"zivuvi:text_after_number", text_after_number_warning(dropped, skip_lines)});
  }
  return warnings;
}

}  // namespace zivuvi
