// A matrix of doubles in a file, one line after another (row by row), written
// into another file column by column: tile by tile in fixed memory, each
// tile read as a run a line and written as a run a column, the tiles shared
// by several threads. For tables too wide for a buffer of whole lines to give
// runs of a useful size.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zivuvi {

// Reads `lines` x `columns` values from `from`'s start and writes them at
// `to_offset` in `to`, column by column, on up to `threads` threads (the
// calling one among them). tile_side 0 sizes the tiles by the memory
// budget; tests give a small one. False when a read or write fails, or the
// memory cannot be had (errno says why). The file is the same for any thread
// count and tile side.
bool write_columns_of_rows(std::FILE* from, std::int64_t lines, std::int32_t columns, std::FILE* to,
                           std::int64_t to_offset, unsigned threads, std::int64_t tile_side = 0);

}  // namespace zivuvi
