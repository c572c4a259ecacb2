// Values into a matrix in memory with one row per line of the table, column
// by column (Octave's layout): the transpose of what the file stores. The
// matrix is sized by a count of the lines first; a value beyond it, from a
// source that grew since, is dropped and marks the sink failed.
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
  std::int64_t line = 0;
  std::int32_t column = 0;
  bool failed = false;
};

inline void append_value(MatrixSink& sink, double value) {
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
