// A matrix of doubles too wide for a buffer of whole lines to give runs of a
// useful size, written into a file column by column from a temporary file
// that holds it in bands of columns: each band's values of every line, line
// after line. The converting threads write a band's share of their lines as
// one run; here each tile of a band (all its lines where memory allows) is
// one read, turned in memory, and one write a tile, or a write a column.
// Tiles are shared by several threads in fixed memory.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zivuvi {

// The columns of a band for a table of `lines` x `columns` turned on
// `threads` threads: as many as a tile holds with all the lines, and not so
// few that the converting threads' runs of them get small.
std::int64_t band_columns(std::int64_t lines, std::int32_t columns, unsigned threads);

// Value (line, column) of `lines` x `columns` values in bands of `band`
// columns: where it is in the temporary file, in values from its start.
inline std::int64_t banded_place(std::int64_t line, std::int64_t column, std::int64_t lines,
                                 std::int64_t columns, std::int64_t band) {
  const std::int64_t first = column / band * band;
  const std::int64_t width = band < columns - first ? band : columns - first;
  return first * lines + line * width + (column - first);
}

// Reads `lines` x `columns` values in bands of `band` columns from `from`'s
// start and writes them at `to_offset` in `to`, column by column, on up to
// `threads` threads (the calling one among them). tile_lines 0 sizes the
// tiles by the memory budget; tests give a small one. False when a read or
// write fails, or the memory cannot be had (errno says why). The file is the
// same for any thread count and tile.
bool write_columns_of_bands(std::FILE* from, std::int64_t lines, std::int32_t columns,
                            std::int64_t band, std::FILE* to, std::int64_t to_offset,
                            unsigned threads, std::int64_t tile_lines = 0);

}  // namespace zivuvi
