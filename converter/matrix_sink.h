// Values into a matrix in memory with one row per line of the table, column
// by column (Octave's layout): the transpose of what the file stores. The
// values arrive line by line; written one by one, each would land in another
// column, far from the last. So whole lines gather in a staging area first and
// go out column by column, each a run of neighbours. The matrix is sized by a
// count of the lines first; a value beyond it, from a source that grew since,
// is dropped and marks the sink failed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "octave_writer.h"

namespace zivuvi {

struct MatrixSink {
  double* data;
  std::int64_t lines;
  std::int32_t columns;
  // Line-major; without one (a line wider than it), values go straight out.
  double* staging = nullptr;
  std::size_t staging_size = 0;  // whole lines' worth of values
  std::size_t staged = 0;
  std::int64_t line = 0;  // of the next value to go out
  std::int32_t column = 0;
  bool failed = false;
};

// Sizes the staging area for whole lines: at most `size` values.
inline void stage_in(MatrixSink& sink, double* staging, std::size_t size) {
  const auto columns = static_cast<std::size_t>(sink.columns);
  sink.staging = staging;
  sink.staging_size = size / columns * columns;
}

// Sends the staged lines out, column by column.
inline void flush_matrix(MatrixSink& sink) {
  const auto columns = static_cast<std::size_t>(sink.columns);
  auto count = static_cast<std::int64_t>(sink.staged / columns);
  sink.staged = 0;
  if (count > sink.lines - sink.line) {
    sink.failed = true;
    count = sink.lines - sink.line;
  }
  const auto lines = static_cast<std::size_t>(sink.lines);
  for (std::size_t column = 0; column < columns; ++column) {
    double* out = sink.data + column * lines + static_cast<std::size_t>(sink.line);
    const double* in = sink.staging + column;
    for (std::int64_t i = 0; i < count; ++i, in += columns)
      out[i] = *in;
  }
  sink.line += count;
}

inline void append_value(MatrixSink& sink, double value) {
  if (sink.staging_size != 0) {
    sink.staging[sink.staged++] = value;
    if (sink.staged == sink.staging_size) flush_matrix(sink);
    return;
  }
  if (sink.line >= sink.lines) {
    sink.failed = true;
    return;
  }
  sink.data[static_cast<std::size_t>(sink.column) * static_cast<std::size_t>(sink.lines) +
            static_cast<std::size_t>(sink.line)] = value;
  if (++sink.column == sink.columns) {
    sink.column = 0;
    ++sink.line;
  }
}

inline void write_stored_values(MatrixSink& sink, const StoredValues& values) {
  for (std::size_t at = 0; at < values.size; at += kValueSize) {
    std::uint64_t bits;
    std::memcpy(&bits, values.bytes + at, sizeof bits);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    append_value(sink, std::bit_cast<double>(bits));
  }
}

}  // namespace zivuvi
