#include "transpose.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "octave_writer.h"
#include "platform.h"

namespace zivuvi {
namespace {

// The tiles of all threads hold 2 Mi values (16 MiB) at once: 1024 x 1024
// on two threads, reads and writes of 8 KiB. A square tile is turned where
// it was read, without a second one to write from: half the pages to touch
// for the first time, which on a virtual machine costs as much as copying
// them (11 us a page on the development machine).
constexpr std::int64_t kTilesValues = std::int64_t{2} << 20;
// Past four, threads only shrink the tiles: the work is the page cache's
// copies and the memory's bandwidth.
constexpr unsigned kMaxTileThreads = 4;
// Blocks of 32 x 32 values, swapped with their mirror image a pair at a
// time: 16 KiB, in the first-level cache.
constexpr std::int64_t kBlockSide = 32;
// Between the lines of a tile: lines 8 KiB apart would all fall in the same
// sets of the cache, and evict one another.
constexpr std::int64_t kPadding = 8;

std::int64_t value_bytes(std::int64_t values) {
  return values * std::int64_t{kValueSize};
}

struct Tiling {
  std::FILE* from;
  std::FILE* to;
  std::int64_t to_offset;
  std::int64_t lines;
  std::int64_t columns;
  std::int64_t tile_lines;
  std::int64_t tile_columns;
  std::int64_t line_bands;
  std::int64_t tiles;
};

// A tile's lines, read into `rows` as runs of `width` values, go into
// `runs` as runs of `height` values, a column each.
void transpose_tile(const std::uint64_t* rows, std::int64_t height, std::int64_t width,
                    std::uint64_t* runs) {
  const std::int64_t row_stride = width + kPadding;
  const std::int64_t run_stride = height + kPadding;
  for (std::int64_t first_line = 0; first_line < height; first_line += kBlockSide) {
    const std::int64_t last_line = std::min(height, first_line + kBlockSide);
    for (std::int64_t first_column = 0; first_column < width; first_column += kBlockSide) {
      const std::int64_t last_column = std::min(width, first_column + kBlockSide);
      for (std::int64_t line = first_line; line < last_line; ++line) {
        const std::uint64_t* const row = rows + line * row_stride;
        for (std::int64_t column = first_column; column < last_column; ++column)
          runs[column * run_stride + line] = row[column];
      }
    }
  }
}

// Turns a tile of `height` lines of `width` values, read into the first
// lines of a square (lines `stride` values apart, the square's side at
// least the longer of the two), over the square's diagonal, in place: value
// (line, column) goes to (column, line), and the tile's columns lie in the
// square's first lines. Blocks that hold neither a value of the tile nor its
// place are left alone, and their pages untouched. Moved as 64-bit words,
// which keeps every bit of a signalling not-a-number.
void transpose_in_square(std::uint64_t* square, std::int64_t height, std::int64_t width,
                         std::int64_t stride) {
  const std::int64_t side = std::max(height, width);
  for (std::int64_t first_line = 0; first_line < side; first_line += kBlockSide) {
    const std::int64_t last_line = std::min(side, first_line + kBlockSide);
    for (std::int64_t first_column = first_line; first_column < side; first_column += kBlockSide) {
      if ((first_line >= height || first_column >= width) &&
          (first_line >= width || first_column >= height)) {
        continue;
      }
      const std::int64_t last_column = std::min(side, first_column + kBlockSide);
      for (std::int64_t line = first_line; line < last_line; ++line) {
        // On the diagonal block, each pair once.
        const std::int64_t from = first_column == first_line ? line + 1 : first_column;
        for (std::int64_t column = from; column < last_column; ++column)
          std::swap(square[line * stride + column], square[column * stride + line]);
      }
    }
  }
}

// A thread's memory for its tiles: `runs` only where tiles are not square.
struct TileBuffers {
  std::unique_ptr<std::uint64_t[]> rows;
  std::unique_ptr<std::uint64_t[]> runs;
};

// Reads, turns and writes tile `tile`, column band by column band. False
// with errno when a read or write fails.
bool move_tile(const Tiling& tiling, std::int64_t tile, const TileBuffers& buffers) {
  const std::int64_t first_column = tile / tiling.line_bands * tiling.tile_columns;
  const std::int64_t first_line = tile % tiling.line_bands * tiling.tile_lines;
  const std::int64_t width = std::min(tiling.tile_columns, tiling.columns - first_column);
  const std::int64_t height = std::min(tiling.tile_lines, tiling.lines - first_line);
  // Square tiles (a table of many lines) turn where they were read; the
  // tiles of a table of fewer lines than a tile's side turn into a second
  // buffer, where a square of their longer side would touch more memory
  // than the two.
  const bool in_place = tiling.tile_lines == tiling.tile_columns;
  const std::int64_t row_stride = (in_place ? tiling.tile_columns : width) + kPadding;
  std::uint64_t* const rows = buffers.rows.get();
  const auto read_size = static_cast<std::size_t>(value_bytes(width));
  for (std::int64_t line = 0; line < height; ++line) {
    std::size_t got = 0;
    if (!read_at(tiling.from, rows + line * row_stride, read_size,
                 value_bytes((first_line + line) * tiling.columns + first_column), got)) {
      return false;
    }
    if (got != read_size) {
      errno = EIO;
      return false;
    }
  }
  if (in_place) {
    transpose_in_square(rows, height, width, row_stride);
  } else {
    transpose_tile(rows, height, width, buffers.runs.get());
  }
  const std::uint64_t* const runs = in_place ? rows : buffers.runs.get();
  const std::int64_t run_stride = in_place ? row_stride : height + kPadding;
  for (std::int64_t column = 0; column < width; ++column) {
    if (!write_at(
            tiling.to, runs + column * run_stride, static_cast<std::size_t>(value_bytes(height)),
            tiling.to_offset + value_bytes((first_column + column) * tiling.lines + first_line))) {
      return false;
    }
  }
  return true;
}

// One thread's share: the next tile no thread has taken, until none is
// left or a thread failed.
struct TileTurns {
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int> error_number{0};
};

void move_tiles(const Tiling& tiling, TileTurns& turns, const TileBuffers& buffers) {
  while (!turns.failed.load(std::memory_order_relaxed)) {
    const std::int64_t tile = turns.next.fetch_add(1, std::memory_order_relaxed);
    if (tile >= tiling.tiles) return;
    if (!move_tile(tiling, tile, buffers)) {
      int none = 0;
      turns.error_number.compare_exchange_strong(none, errno);
      turns.failed = true;
    }
  }
}

}  // namespace

bool write_columns_of_rows(std::FILE* from, std::int64_t lines, std::int32_t columns, std::FILE* to,
                           std::int64_t to_offset, unsigned threads, std::int64_t tile_side) {
  if (lines == 0 || columns == 0) return true;
  const unsigned workers = std::clamp(threads, 1u, kMaxTileThreads);
  if (tile_side <= 0) {
    tile_side = 1;
    while ((2 * tile_side) * (2 * tile_side) <= kTilesValues / workers)
      tile_side *= 2;
  }
  Tiling tiling{from,
                to,
                to_offset,
                lines,
                columns,
                std::min(lines, tile_side),
                std::min<std::int64_t>(columns, tile_side),
                0,
                0};
  tiling.line_bands = (lines + tiling.tile_lines - 1) / tiling.tile_lines;
  tiling.tiles = (columns + tiling.tile_columns - 1) / tiling.tile_columns * tiling.line_bands;
  const auto tile_values =
      static_cast<std::size_t>((tiling.tile_lines + kPadding) * (tiling.tile_columns + kPadding));
  std::vector<TileBuffers> buffers;
  try {
    for (unsigned i = 0; i < workers; ++i) {
      TileBuffers made;
      made.rows.reset(new std::uint64_t[tile_values]);
      if (tiling.tile_lines != tiling.tile_columns) made.runs.reset(new std::uint64_t[tile_values]);
      buffers.push_back(std::move(made));
    }
  } catch (const std::bad_alloc&) {
    if (buffers.empty()) {
      errno = ENOMEM;
      return false;
    }
  }
  TileTurns turns;
  std::vector<std::thread> helpers;
  // Threads the system refuses leave their tiles to the others.
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    try {
      helpers.emplace_back(move_tiles, std::cref(tiling), std::ref(turns), std::cref(buffers[i]));
    } catch (const std::exception&) {
      break;
    }
  }
  move_tiles(tiling, turns, buffers[0]);
  for (std::thread& helper : helpers)
    helper.join();
  if (turns.failed) errno = turns.error_number;
  return !turns.failed;
}

}  // namespace zivuvi
