#include "transpose.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "octave_writer.h"
#include "platform.h"

namespace zivuvi {
namespace {

// The tiles of all threads hold 2 Mi values (16 MiB) at once, as read and
// as turned: on two threads a band of 2,000 lines is 256 columns wide.
constexpr std::int64_t kTilesValues = std::int64_t{2} << 20;
// Past four, threads only shrink the tiles: the work is the page cache's
// copies and the memory's bandwidth.
constexpr unsigned kMaxTileThreads = 4;
// A band narrower than this would make the converting threads' runs of it
// small; a table of so many lines that a tile cannot hold them all with it
// is turned a part of its lines at a time.
constexpr std::int64_t kNarrowestBand = 64;
// Columns turned at a time: their runs' cache lines being filled stay in the
// first-level cache.
constexpr std::int64_t kBlockSide = 32;
// How far ahead a line's values are asked for, and in what steps.
constexpr std::int64_t kLinesAhead = 8;
constexpr std::int64_t kValuesACacheLine = 8;
// A tile of all the lines goes out in writes of about this many values
// (256 KiB), which the second-level cache holds as they are turned.
constexpr std::int64_t kWrittenValues = 32 * 1024;
// Between the runs of a tile of part of the lines: a cache line.
constexpr std::int64_t kRunPadding = 8;

// More threads than processors would only shrink the tiles too.
unsigned tile_threads(unsigned threads) {
  return std::clamp(std::min(threads, available_processors()), 1u, kMaxTileThreads);
}

// Values of each of a thread's two tiles.
std::int64_t tile_values(unsigned threads) {
  return kTilesValues / tile_threads(threads) / 2;
}

std::int64_t value_bytes(std::int64_t values) {
  return values * std::int64_t{kValueSize};
}

struct Tiling {
  std::FILE* from;
  std::FILE* to;
  std::int64_t to_offset;
  std::int64_t lines;
  std::int64_t columns;
  std::int64_t band;
  std::int64_t group;
  std::int64_t groups;
  std::int64_t tiles;
};

// `height` lines of `width` values, `row_stride` values apart in `rows`, go
// into `runs` as `width` runs of `height` values, `run_stride` values apart.
// Moved as 64-bit words, which keeps every bit of a signalling
// not-a-number. A band of columns at a time down all the lines: each line's
// piece of it is read once, asked for some lines ahead (lines a page or more
// apart defeat the processor's own prefetching), and the band's runs grow in
// step, their cache lines being filled in the first-level cache.
void transpose_tile(const std::uint64_t* rows, std::int64_t row_stride, std::int64_t height,
                    std::int64_t width, std::uint64_t* runs, std::int64_t run_stride) {
  for (std::int64_t first_column = 0; first_column < width; first_column += kBlockSide) {
    const std::int64_t band = std::min(width - first_column, kBlockSide);
    for (std::int64_t line = 0; line < height; ++line) {
      const std::uint64_t* const piece = rows + line * row_stride + first_column;
      if (line + kLinesAhead < height) {
        for (std::int64_t ahead = 0; ahead < band; ahead += kValuesACacheLine)
          __builtin_prefetch(piece + kLinesAhead * row_stride + ahead);
      }
      std::uint64_t* const run = runs + first_column * run_stride + line;
      for (std::int64_t column = 0; column < band; ++column)
        run[column * run_stride] = piece[column];
    }
  }
}

// A thread's memory: a tile as read, and as turned.
struct TileBuffers {
  LargeArray<std::uint64_t> rows;
  LargeArray<std::uint64_t> runs;
};

// Reads, turns and writes tile `tile`: one band of a group, one run in the
// temporary file. False with errno when a read or write fails, and
// reading_failed when it was the read.
bool move_tile(const Tiling& tiling, std::int64_t tile, const TileBuffers& buffers,
               bool& reading_failed) {
  const std::int64_t first_column = tile / tiling.groups * tiling.band;
  const std::int64_t first_line = tile % tiling.groups * tiling.group;
  const std::int64_t width = std::min(tiling.band, tiling.columns - first_column);
  const std::int64_t height = std::min(tiling.group, tiling.lines - first_line);
  const auto read_size = static_cast<std::size_t>(value_bytes(height * width));
  std::size_t got = 0;
  if (!read_at(tiling.from, buffers.rows.get(), read_size,
               value_bytes(banded_place(first_line, first_column, tiling.group, tiling.columns,
                                        tiling.band)),
               got)) {
    reading_failed = true;
    return false;
  }
  if (got != read_size) {
    errno = EIO;
    reading_failed = true;
    return false;
  }
  const std::int64_t first_place = tiling.to_offset + value_bytes(first_column * tiling.lines);
  // A tile of all the lines is its columns' whole runs, one after another,
  // written as one; a tile of part of them, a run a column. Runs a column
  // apart by a power of two (a tile's lines mostly are) would fall in the
  // same cache sets, and the 32 being filled at once evict each other.
  const bool whole_runs = height == tiling.lines;
  const std::int64_t run_stride = whole_runs ? height : height + kRunPadding;
  // Some columns at a time, turned just before into memory that stays in
  // the cache, from where the write copies them.
  const std::int64_t step = std::max<std::int64_t>(1, kWrittenValues / run_stride);
  for (std::int64_t column = 0; column < width; column += step) {
    const std::int64_t turned = std::min(step, width - column);
    transpose_tile(buffers.rows.get() + column, width, height, turned, buffers.runs.get(),
                   run_stride);
    if (whole_runs) {
      if (!write_at(tiling.to, buffers.runs.get(),
                    static_cast<std::size_t>(value_bytes(turned * height)),
                    first_place + value_bytes(column * tiling.lines))) {
        return false;
      }
      continue;
    }
    for (std::int64_t run = 0; run < turned; ++run) {
      if (!write_at(tiling.to, buffers.runs.get() + run * run_stride,
                    static_cast<std::size_t>(value_bytes(height)),
                    first_place + value_bytes((column + run) * tiling.lines + first_line))) {
        return false;
      }
    }
  }
  return true;
}

// One thread's share: the next tile no thread has taken, until none is
// left or a thread failed.
struct TileTurns {
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<int> error_number{0};         // the first failure's
  std::atomic<bool> reading_failed{false};  // the first failure was a read
};

void move_tiles(const Tiling& tiling, TileTurns& turns, const TileBuffers& buffers) {
  while (!turns.failed.load(std::memory_order_relaxed)) {
    const std::int64_t tile = turns.next.fetch_add(1, std::memory_order_relaxed);
    if (tile >= tiling.tiles) return;
    bool reading_failed = false;
    if (!move_tile(tiling, tile, buffers, reading_failed)) {
      int none = 0;
      const int error_number = errno != 0 ? errno : EIO;
      if (turns.error_number.compare_exchange_strong(none, error_number))
        turns.reading_failed = reading_failed;
      turns.failed = true;
    }
  }
}

}  // namespace

std::int64_t band_columns(std::int64_t lines, std::int32_t columns, unsigned threads) {
  const std::int64_t wide = tile_values(threads) / std::max<std::int64_t>(lines, 1);
  return std::clamp<std::int64_t>(wide, std::min<std::int64_t>(kNarrowestBand, columns),
                                  std::max(columns, 1));
}

std::int64_t group_lines(std::int64_t band, unsigned threads) {
  return std::max<std::int64_t>(1, tile_values(threads) / std::max<std::int64_t>(band, 1));
}

bool write_columns_of_bands(std::FILE* from, std::int64_t lines, std::int32_t columns,
                            std::int64_t band, std::int64_t group, std::FILE* to,
                            std::int64_t to_offset, unsigned threads, bool& reading_failed) {
  reading_failed = false;
  if (lines == 0 || columns == 0) return true;
  Tiling tiling{from, to, to_offset, lines, columns, band, group, 0, 0};
  tiling.groups = (lines + group - 1) / group;
  tiling.tiles = (columns + band - 1) / band * tiling.groups;
  const std::int64_t tile_lines = std::min(group, lines);
  const auto values = static_cast<std::size_t>(tile_lines * std::min<std::int64_t>(band, columns));
  // The runs of the columns turned at a time (move_tile's step), each at
  // most a tile's lines and the padding.
  const std::int64_t run_stride = tile_lines + kRunPadding;
  const auto turned = static_cast<std::size_t>(std::min(
      run_stride * std::min<std::int64_t>(band, columns), std::max(kWrittenValues, run_stride)));
  std::vector<TileBuffers> buffers;
  try {
    for (unsigned i = 0; i < tile_threads(threads); ++i) {
      TileBuffers made{make_large_array<std::uint64_t>(values),
                       make_large_array<std::uint64_t>(turned)};
      if (made.rows == nullptr || made.runs == nullptr) break;
      buffers.push_back(std::move(made));
    }
  } catch (const std::bad_alloc&) {
  }
  if (buffers.empty()) {
    errno = ENOMEM;
    return false;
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
  if (turns.failed) {
    errno = turns.error_number;
    reading_failed = turns.reading_failed;
  }
  return !turns.failed;
}

}  // namespace zivuvi
