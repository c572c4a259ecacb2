// A file converted into a file by threads that each read and write their own
// parts of them. The source is cut by bytes, not by lines: a part holds the
// lines that start in its bytes (TextDecoder::start_part), so that no thread
// reads another's text. Every line gives as many values as the table has
// columns, so a part's values go at the file offset of its first line, which
// the parts before it give by their line counts alone: each thread converts
// its part, learns where its values go once the parts before it are counted,
// and writes them there itself (write_at). Memory is a block of text and a
// buffer of values a thread, whatever the table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "conversion.h"
#include "dropped_data.h"
#include "failure.h"
#include "line_converter.h"
#include "text_source.h"

namespace zivuvi {

// What the first line fixed, and where the values go.
struct PartsTable {
  std::int32_t columns;
  FieldRules rules;
  Limits limits;
  std::FILE* destination;
  std::int64_t values_offset;  // in the destination, of the first line's first value
  // Parts read by position on several threads; else the calling thread
  // converts the whole text as one part, from where it stands.
  bool by_position = true;
  // Each line a row of the matrix, which the file holds column by column:
  // the table's lines, counted before.
  bool lines_as_rows = false;
  std::int64_t lines = 0;
  // When not 0, the values go into a temporary file in bands of this many
  // columns and groups of band_lines lines (transpose.h), to be written
  // column by column from there.
  std::int64_t band_columns = 0;
  std::int64_t band_lines = 0;
  // Only count the lines, writing nothing: what a table whose lines must be
  // known first takes before it is converted.
  bool count_only = false;
};

// Whether the rest of `text` can be read in parts by position: a regular
// file of plain text, more than one thread asked for, and more left than a
// part.
bool converts_in_parts(TextSource& text, const Tuning& tuning);

// Whether, with lines as rows, a thread's buffer of values holds lines
// enough for a run of each column to be a write of some size: else a wide
// table goes into a temporary file in bands of columns first, and from
// there into the destination column by column (transpose.h).
bool lines_fill_runs(std::int32_t columns, const Tuning& tuning);

// Converts the lines of `text` from its next one on, the first part on the
// calling thread from where `text` stands. Fills `lines` (the table's), adds
// what the lines drop to `dropped` (when not null) in table order, and on a
// failed read or write sets `error_number`. Failure::none also when the
// memory for the parts could not be had: then `started` is false and
// nothing was read or written, for the caller to convert another way.
Failure convert_in_parts(TextSource& text, const PartsTable& table, const Tuning& tuning,
                         DroppedData* dropped, std::int64_t& lines, int& error_number,
                         bool& started);

// About how many lines `text` holds from its next one on, by the length of
// those in memory, or of `line_length` bytes each where the block holds no
// whole line; at least 1.
std::int64_t estimated_lines(TextSource& text, std::int64_t line_length);

// Counts the lines of `text` from its next one on, in parts on every thread
// where it can be read by position, else on the calling thread; then
// starts `text` again from the table's first line.
Failure count_lines_in_parts(TextSource& text, const FieldRules& rules, const Limits& limits,
                             const Tuning& tuning, std::int64_t& lines);

}  // namespace zivuvi
