#include "transpose.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "octave_writer.h"
#include "platform.h"

namespace zivuvi {
namespace {

// 8 MiB a tile: reads and writes of 8 KiB.
constexpr std::int64_t kTileSide = 1024;

}  // namespace

bool write_columns_of_rows(std::FILE* from, std::int64_t lines, std::int32_t columns, std::FILE* to,
                           std::int64_t to_offset) {
  const std::int64_t tile_lines = std::min(lines, kTileSide);
  const std::int64_t tile_columns = std::min<std::int64_t>(columns, kTileSide);
  const auto tile_bytes = static_cast<std::size_t>(tile_lines * tile_columns) * kValueSize;
  std::unique_ptr<unsigned char[]> rows(new (std::nothrow) unsigned char[tile_bytes]);
  std::unique_ptr<unsigned char[]> runs(new (std::nothrow) unsigned char[tile_bytes]);
  if (rows == nullptr || runs == nullptr) {
    errno = ENOMEM;
    return false;
  }
  const auto value = [](std::int64_t index) { return index * std::int64_t{kValueSize}; };
  for (std::int64_t first_column = 0; first_column < columns; first_column += tile_columns) {
    const std::int64_t width = std::min<std::int64_t>(tile_columns, columns - first_column);
    for (std::int64_t first_line = 0; first_line < lines; first_line += tile_lines) {
      const std::int64_t height = std::min(tile_lines, lines - first_line);
      // Whole lines lie one after another: one read.
      const std::int64_t reads = width == columns ? 1 : height;
      const std::int64_t read_values = width == columns ? height * width : width;
      for (std::int64_t line = 0; line < reads; ++line) {
        std::size_t got = 0;
        const auto wanted = static_cast<std::size_t>(value(read_values));
        if (!read_at(from, rows.get() + value(line * width), wanted,
                     value((first_line + line) * columns + first_column), got)) {
          return false;
        }
        if (got != wanted) {
          errno = EIO;
          return false;
        }
      }
      for (std::int64_t column = 0; column < width; ++column) {
        unsigned char* const run = runs.get() + value(column * height);
        for (std::int64_t line = 0; line < height; ++line)
          std::memcpy(run + value(line), rows.get() + value(line * width + column), kValueSize);
        if (!write_at(to, run, static_cast<std::size_t>(value(height)),
                      to_offset + value((first_column + column) * lines + first_line))) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace zivuvi
