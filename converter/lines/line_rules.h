// The bytes the reader gives a rule of its own, named once so that every
// step that cuts text into lines and fields follows the same rules.
#pragma once

namespace zivuvi {

// Ends its line, whatever the delimiter.
inline constexpr char kLineFeed = '\n';
// Cuts its line: the rest of the line up to its line feed is passed over,
// and a line that starts with one ends the table.
inline constexpr char kLineCut = '\0';
// Dropped wherever it stands, before any other rule applies.
inline constexpr char kCarriageReturn = '\r';
// Ends the text, as in files from old DOS programs.
inline constexpr char kEndOfText = 0x1A;

// White space before a number, and around the words of other programs.
constexpr bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first byte of [first, last) that is not white space, or last.
constexpr const char* past_spaces(const char* first, const char* last) {
  while (first != last && is_space(*first))
    ++first;
  return first;
}

constexpr bool ends_line(char c) {
  return c == kLineFeed || c == kLineCut;
}

constexpr bool ends_field(char c, char delimiter) {
  return c == delimiter || ends_line(c);
}

constexpr bool ends_table(const char* line) {
  return *line == kLineCut;
}

// The end of the field at `first`: its delimiter, line feed or zero byte, or
// last.
inline const char* find_field_end(const char* first, const char* last, char delimiter) {
  while (first != last && !ends_field(*first, delimiter))
    ++first;
  return first;
}

}  // namespace zivuvi
