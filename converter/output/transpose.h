// A matrix of doubles too wide for a buffer of whole lines to give runs of a
// useful size, written into a file column by column from a temporary file
// that holds it in groups of lines, each group in bands of columns: each
// band's values of the group's lines, line after line. The converting
// threads write a band's share of their lines as one run; here each tile (a
// band of a group) is one read, turned in memory, and one write a tile, or a
// write a column. The layout needs no count of the lines: they are known
// only once the temporary file is written. Tiles are shared by several
// threads in fixed memory.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zivuvi {

// The columns of a band for a table of about `lines` x `columns` turned on
// `threads` threads: as many as a tile holds with all the lines, and not so
// few that the converting threads' runs of them get small.
std::int64_t band_columns(std::int64_t lines, std::int32_t columns, unsigned threads);

// The lines of a group, for bands of `band` columns: as many as a tile holds.
std::int64_t group_lines(std::int64_t band, unsigned threads);

// Value (line, column) of a table of `columns` columns in groups of `group`
// lines and bands of `band` columns: where it is in the temporary file, in
// values from its start. With a group of all the lines, the table's bands
// one after another; with bands of one column, its columns.
inline std::int64_t banded_place(std::int64_t line, std::int64_t column, std::int64_t group,
                                 std::int64_t columns, std::int64_t band) {
  const std::int64_t first = column / band * band;
  const std::int64_t width = band < columns - first ? band : columns - first;
  return line / group * group * columns + first * group + line % group * width + (column - first);
}

// Reads `lines` x `columns` values in groups of `group` lines and bands of
// `band` columns from `from`'s start and writes them at `to_offset` in `to`,
// column by column, on up to `threads` threads (the calling one among them),
// a tile of `group` x `band` values each. False when a read or write fails,
// or the memory cannot be had (errno says why; reading_failed whether it was
// a read of `from`). The file is the same for any thread count and group.
bool write_columns_of_bands(std::FILE* from, std::int64_t lines, std::int32_t columns,
                            std::int64_t band, std::int64_t group, std::FILE* to,
                            std::int64_t to_offset, unsigned threads, bool& reading_failed);

}  // namespace zivuvi
