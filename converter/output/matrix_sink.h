// Values into a matrix in memory with one row per line of the table, column
// by column (Octave's layout): the transpose of what the file stores. The
// values arrive line by line; written one by one, each would land in another
// column, far from the last. So whole lines go out column by column, each a
// run of neighbours: a chunk of the threads' stored values straight from
// where they were converted, the values converted here from a staging area
// of whole lines. The matrix is sized by a count of the lines first; a value
// beyond it, from a source that grew since, is dropped and marks the sink
// failed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "octave_writer.h"

namespace zivuvi {

struct MatrixSink {
  double* data;
  std::int64_t lines;
  std::int32_t columns;
  // Values as store_value stores them, line by line; without it (a line
  // wider than it), values go straight out one by one.
  unsigned char* staging = nullptr;
  std::size_t staging_size = 0;  // bytes of whole lines
  std::size_t staged = 0;        // bytes
  std::int64_t line = 0;         // of the next value to go out
  std::int32_t column = 0;
  bool failed = false;
};

// Sizes the staging area for whole lines: at most `size` bytes.
inline void stage_in(MatrixSink& sink, unsigned char* staging, std::size_t size) {
  const std::size_t line_size = static_cast<std::size_t>(sink.columns) * kValueSize;
  sink.staging = staging;
  sink.staging_size = size / line_size * line_size;
}

// Sends whole lines of stored values out, column by column.
inline void write_lines(MatrixSink& sink, const unsigned char* values, std::size_t size) {
  const auto columns = static_cast<std::size_t>(sink.columns);
  auto count = static_cast<std::int64_t>(size / kValueSize / columns);
  if (count > sink.lines - sink.line) {
    sink.failed = true;
    count = sink.lines - sink.line;
  }
  const auto lines = static_cast<std::size_t>(sink.lines);
  const std::size_t line_size = columns * kValueSize;
  for (std::size_t column = 0; column < columns; ++column) {
    double* out = sink.data + column * lines + static_cast<std::size_t>(sink.line);
    const unsigned char* in = values + column * kValueSize;
    for (std::int64_t i = 0; i < count; ++i, in += line_size)
      out[i] = load_value(in);
  }
  sink.line += count;
}

// Sends the staged lines out.
inline void flush_matrix(MatrixSink& sink) {
  write_lines(sink, sink.staging, sink.staged);
  sink.staged = 0;
}

inline void append_value(MatrixSink& sink, double value) {
  if (sink.staging_size != 0) {
    store_value(sink.staging + sink.staged, value);
    sink.staged += kValueSize;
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

// A chunk from the threads: whole lines, or a piece of a long line. The
// lines staged before it go first.
inline void write_stored_values(MatrixSink& sink, const StoredValues& values) {
  const std::size_t line_size = static_cast<std::size_t>(sink.columns) * kValueSize;
  if (sink.staging_size == 0 || sink.staged % line_size != 0 || values.size % line_size != 0) {
    for (std::size_t at = 0; at < values.size; at += kValueSize)
      append_value(sink, load_value(values.bytes + at));
    return;
  }
  flush_matrix(sink);
  write_lines(sink, values.bytes, values.size);
}

}  // namespace zivuvi
