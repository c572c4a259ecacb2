#include "conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "octave_writer.h"
#include "parts.h"
#include "platform.h"
#include "table.h"
#include "transpose.h"

namespace zivuvi {

Failure convert_table(std::FILE* source, std::FILE* destination, const Settings& settings,
                      const Limits& limits, const Tuning& tuning) {
  // The block and the output buffer live on this stack: allocating them costs
  // more than a small table takes to convert.
  TextSource text;
  const Failure opened = open_table(text, source, settings.reading, tuning);
  if (opened != Failure::none) return opened;
  return convert_table(text, destination, settings, limits, tuning);
}

namespace {

// -v7 writes its head before the zlib stream; -z gives any other format as
// a gzip stream.
Failure start_compressed_stream(std::FILE* destination, const Settings& settings,
                                const Tuning& tuning, std::optional<CompressedStream>& stream) {
  const bool mat7 = settings.output.format == FileFormat::mat7;
  if (mat7 && !write_mat7_head(destination)) return Failure::cannot_write_destination;
  stream.emplace(destination, mat7 ? kMat7HeadSize : 0, mat7 ? Container::zlib : Container::gzip,
                 tuning.threads, loaded_deflate_codec());
  return stream->failed() ? Failure::cannot_write_destination : Failure::none;
}

Failure finish_compressed_stream(std::FILE* destination, const Settings& settings,
                                 CompressedStream& stream, OctaveWriter& writer) {
  if (!stream.finish()) {
    writer.error_number = stream.error_number();
    return Failure::cannot_write_destination;
  }
  if (settings.output.format != FileFormat::mat7) return Failure::none;
  // max_values keeps the stream within the element's 32-bit size.
  if (stream.written() > INT64_C(0xFFFFFFFF)) {
    writer.error_number = EFBIG;
    return Failure::cannot_write_destination;
  }
  errno = 0;
  if (!finish_mat7_file(destination, static_cast<std::uint32_t>(stream.written()))) {
    writer.error_number = errno;
    return Failure::cannot_write_destination;
  }
  return Failure::none;
}

Failure write_table(TextSource& text, std::FILE* destination, const Settings& settings,
                    const Limits& limits, const Tuning& tuning, OctaveWriter& writer,
                    DroppedData* dropped, std::int32_t& columns, const FramedDestination* framed);

// Sends the file, from `from`'s byte `first` on, into the stream, or in
// order into the destination when there is no stream.
bool send_file(std::FILE* from, std::int64_t first, std::FILE* destination,
               CompressedStream* stream, bool& reading_failed) {
  reading_failed = false;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kPiece]);
  if (piece == nullptr) {
    errno = ENOMEM;
    return false;
  }
  for (std::int64_t at = first;;) {
    std::size_t got = 0;
    if (!read_at(from, piece.get(), kPiece, at, got)) {
      reading_failed = true;
      return false;
    }
    if (got == 0) return true;
    if (stream != nullptr) {
      stream->write(piece.get(), got);
      if (stream->failed()) {
        errno = stream->error_number();
        return false;
      }
    } else if (!write_both(destination, piece.get(), got, nullptr, 0)) {
      return false;
    }
    at += static_cast<std::int64_t>(got);
  }
}

// The table written by `settings` into `file`, a nameless temporary file
// that a caller sends on from: the file's end in `end`. A failure sets
// writer.error_number.
Failure write_table_into(std::FILE* file, TextSource& text, const Settings& settings,
                         const Limits& limits, const Tuning& tuning, OctaveWriter& writer,
                         DroppedData* dropped, std::int32_t& columns,
                         const FramedDestination* framed, std::int64_t& end) {
  std::unique_ptr<OctaveWriter> made(new (std::nothrow) OctaveWriter);
  if (file == nullptr || made == nullptr) {
    writer.error_number = file == nullptr ? errno : ENOMEM;
    writer.temporary_file_failed = file == nullptr;
    return Failure::cannot_write_destination;
  }
  made->error_number = 0;
  made->end = 0;
  const Failure failure =
      write_table(text, file, settings, limits, tuning, *made, dropped, columns, framed);
  if (failure != Failure::none) writer.error_number = made->error_number;
  writer.temporary_file_failed = failure == Failure::cannot_write_destination;
  end = made->end;
  return failure;
}

// Lines as rows into what takes bytes only in order, a pipe or a compressed
// stream: the file is made in a nameless temporary file first, uncompressed
// (-v7's matrix element as -v6 holds it), and sent from there.
Failure send_lines_as_rows(TextSource& text, std::FILE* destination, const Settings& settings,
                           const Limits& limits, const Tuning& tuning, OctaveWriter& writer,
                           DroppedData* dropped, std::int32_t& columns) {
  const bool mat7 = settings.output.format == FileFormat::mat7;
  Settings uncompressed = settings;
  uncompressed.output.gzip = false;
  if (mat7) uncompressed.output.format = FileFormat::mat_level5;
  Limits within_format = limits;
  within_format.max_values = std::min(
      limits.max_values, max_values(settings.output.format, settings.output.variable_name));
  File rows(open_temporary_file());
  std::int64_t rows_end = 0;
  const Failure failure = write_table_into(rows.get(), text, uncompressed, within_format, tuning,
                                           writer, dropped, columns, nullptr, rows_end);
  if (failure != Failure::none) return failure;
  std::optional<CompressedStream> stream;
  if (settings.output.gzip || mat7) {
    const Failure started = start_compressed_stream(destination, settings, tuning, stream);
    if (started != Failure::none) {
      writer.error_number = errno;
      return started;
    }
  }
  // -v6's header is -v7's own, outside the stream.
  const std::int64_t first = mat7 ? static_cast<std::int64_t>(kMatHeaderSize) : 0;
  errno = 0;
  bool reading_failed = false;
  if (!send_file(rows.get(), first, destination, stream ? &*stream : nullptr, reading_failed)) {
    writer.error_number = errno;
    writer.temporary_file_failed = reading_failed;
    return Failure::cannot_write_destination;
  }
  if (!stream) {
    writer.end = rows_end;
    return std::fflush(destination) == 0 ? Failure::none : Failure::cannot_write_destination;
  }
  const Failure finished = finish_compressed_stream(destination, settings, *stream, writer);
  writer.end = (mat7 ? kMat7HeadSize : 0) + stream->written();
  return finished;
}

// The chunks' stream of -v7.3 -z on `destination`, for rows of row_length
// values; false with writer.error_number set.
bool start_chunks(std::FILE* destination, std::int64_t offset, std::int64_t row_length,
                  const Tuning& tuning, std::optional<CompressedStream>& stream,
                  OctaveWriter& writer) {
  stream.emplace(destination, offset, Container::chunks, tuning.threads, loaded_deflate_codec(),
                 chunk_shape(row_length));
  if (!stream->failed()) return true;
  writer.error_number = stream->error_number();
  return false;
}

// -v7.3 -z with lines as rows: the dataset's rows are the table's columns,
// which the chunks take whole. The values are written a column a run into a
// nameless temporary file first, as -v7.3 writes them into its own file, and
// sent from there through the chunks' stream.
Failure send_deflated_columns(TextSource& text, const Settings& settings, const Limits& limits,
                              const Tuning& tuning, OctaveWriter& writer, DroppedData* dropped,
                              std::int32_t& columns, const FramedDestination& framed) {
  struct ColumnsFile {
    std::FILE* file;
    std::int64_t rows;
    std::int64_t row_length;
  } made_file{open_temporary_file(), 0, 0};
  File values(made_file.file);
  const FramedDestination into_values{
      [](void* context, std::int64_t& values_offset) {
        values_offset = 0;
        return static_cast<ColumnsFile*>(context)->file;
      },
      [](void* context, std::int64_t rows, std::int32_t row_length, std::int64_t& size) {
        auto& columns_file = *static_cast<ColumnsFile*>(context);
        columns_file.rows = rows;
        columns_file.row_length = row_length;
        size = 0;
        return true;
      },
      &made_file};
  Settings uncompressed = settings;
  uncompressed.output.gzip = false;
  std::int64_t values_end = 0;
  const Failure failure = write_table_into(values.get(), text, uncompressed, limits, tuning, writer,
                                           dropped, columns, &into_values, values_end);
  if (failure != Failure::none) return failure;
  std::int64_t values_offset = 0;
  std::FILE* const destination = framed.begin(framed.context, values_offset);
  if (destination == nullptr) return Failure::cannot_create_destination;
  std::optional<CompressedStream> stream;
  if (!start_chunks(destination, values_offset, made_file.row_length, tuning, stream, writer)) {
    return Failure::cannot_write_destination;
  }
  errno = 0;
  bool reading_failed = false;
  if (!send_file(values.get(), 0, nullptr, &*stream, reading_failed) || !stream->finish()) {
    writer.error_number = errno != 0 ? errno : stream->error_number();
    writer.temporary_file_failed = reading_failed;
    return Failure::cannot_write_destination;
  }
  std::int64_t size = 0;
  if (!framed.finish(framed.context, made_file.rows,
                     static_cast<std::int32_t>(made_file.row_length), size)) {
    return Failure::cannot_write_destination;
  }
  writer.end = size;
  return Failure::none;
}

// Where `lines` lines of values starting at `offset` end, short of overflow.
std::int64_t values_end(std::int64_t offset, std::int32_t columns, std::int64_t lines) {
  const std::int64_t line_bytes = std::int64_t{columns} * std::int64_t{kValueSize};
  const std::int64_t most = (INT64_MAX - offset) / std::max<std::int64_t>(line_bytes, 1);
  return offset + std::clamp<std::int64_t>(lines, 0, most) * line_bytes;
}

// Every thread writes the values of its own part of the table at their
// place in the file (parts.h), beside the head that is written already: by
// position into a file, and with lines as rows into any destination that can
// seek. Sets in_parts when the table went that way; when it did not, the
// caller converts it in order.
Failure write_in_parts(TextSource& text, std::FILE* destination, const TableStart& start,
                       const Tuning& tuning, bool by_position, bool lines_as_rows,
                       std::int64_t counted_lines, OctaveWriter& writer, DroppedData* dropped,
                       std::int64_t& lines, bool& in_parts) {
  // The head first, out of the stream's buffer too: the values go to their
  // places beside it, and a positioned write on Windows moves the file
  // pointer that the buffer would be written at.
  flush_values(writer);
  if (!writer.failed && std::fflush(destination) != 0) {
    writer.failed = true;
    writer.error_number = errno;
  }
  // A table too wide for runs of whole lines goes into a temporary file in
  // bands of columns first.
  File rows_file(nullptr);
  if (lines_as_rows && !lines_fill_runs(start.columns, tuning)) {
    rows_file = File(open_temporary_file());
    if (rows_file.get() == nullptr) {
      writer.failed = true;
      writer.error_number = errno;
      writer.temporary_file_failed = true;
    }
  }
  const bool via_rows = rows_file.get() != nullptr;
  PartsTable table{start.columns,
                   start.rules,
                   start.limits,
                   via_rows ? rows_file.get() : destination,
                   via_rows ? 0 : writer.position,
                   by_position,
                   lines_as_rows && !via_rows,
                   counted_lines};
  // The lines counted, or as many as the first block's give for the size
  // of the source.
  const std::int64_t likely =
      table.lines_as_rows ? counted_lines : estimated_lines(text, start.first_line_length);
  if (via_rows) {
    // Bands as wide as a tile holds with the lines that are likely, a
    // quarter more: fewer make groups of part of the lines, and more writes.
    table.band_columns = band_columns(likely + likely / 4, start.columns, tuning.threads);
    table.band_lines =
        tuning.band_lines > 0 ? tuning.band_lines : group_lines(table.band_columns, tuning.threads);
    // Its blocks at once too; it goes with its last close, reserved or not.
    reserve_blocks(rows_file.get(), 0, values_end(0, start.columns, likely));
  }
  int error_number = 0;
  const bool failed_before = writer.failed;
  const bool reserved =
      !failed_before && reserve_blocks(destination, writer.position,
                                       values_end(writer.position, start.columns, likely));
  Failure failure =
      failed_before ? Failure::cannot_write_destination
                    : convert_in_parts(text, table, tuning, dropped, lines, error_number, in_parts);
  // The parts wrote only into the temporary file.
  if (via_rows && !failed_before && failure == Failure::cannot_write_destination)
    writer.temporary_file_failed = true;
  bool reading_failed = false;
  if (via_rows && in_parts && failure == Failure::none &&
      !write_columns_of_bands(rows_file.get(), lines, start.columns, table.band_columns,
                              table.band_lines, destination, writer.position, tuning.threads,
                              reading_failed)) {
    error_number = errno;
    failure = Failure::cannot_write_destination;
    writer.temporary_file_failed = reading_failed;
  }
  if (in_parts) {
    writer.position += lines * start.columns * std::int64_t{kValueSize};
    writer.end = std::max(writer.end, writer.position);
    if (failure == Failure::cannot_write_destination) writer.error_number = error_number;
    if (failure == Failure::cannot_read_source) text.decoder().note_failed_read(error_number);
  } else if (lines_as_rows && failure == Failure::none) {
    writer.error_number = ENOMEM;
    failure = Failure::cannot_write_destination;
  }
  // Blocks reserved past the values written go, whatever happened.
  if (reserved && !cut_to_size(destination, writer.position) && failure == Failure::none) {
    writer.error_number = errno;
    failure = Failure::cannot_write_destination;
  }
  return failure;
}

Failure write_table(TextSource& text, std::FILE* destination, const Settings& settings,
                    const Limits& limits, const Tuning& tuning, OctaveWriter& writer,
                    DroppedData* dropped, std::int32_t& columns, const FramedDestination* framed) {
  std::optional<CompressedStream> stream;
  const bool compressing = settings.output.gzip || is_compressed(settings.output.format);
  // Lines as rows place each column's values after all lines of the one
  // before: the lines are counted first, and the values go to their places.
  const bool lines_as_rows = settings.output.lines_as_rows;
  const bool in_order = framed == nullptr && !writes_from_start(destination);
  if (lines_as_rows && compressing && framed != nullptr) {
    return send_deflated_columns(text, settings, limits, tuning, writer, dropped, columns, *framed);
  }
  if (lines_as_rows && (compressing || in_order)) {
    return send_lines_as_rows(text, destination, settings, limits, tuning, writer, dropped,
                              columns);
  }
  if ((in_order || lines_as_rows) && !can_seek(text.decoder().file())) {
    return Failure::cannot_write_destination;
  }
  const TableStart start =
      start_table(text, settings.reading, limits,
                  max_values(settings.output.format, settings.output.variable_name));
  if (start.failure != Failure::none) return start.failure;
  columns = start.columns;
  // A table too wide for lines as rows in one pass goes through a temporary
  // file whose places need no count of the lines.
  const bool count_first = in_order || (lines_as_rows && lines_fill_runs(start.columns, tuning));

  std::int64_t counted_lines = 0;
  if (count_first) {
    const Failure failure =
        count_lines_in_parts(text, start.rules, start.limits, tuning, counted_lines);
    if (failure != Failure::none) return failure;
  }
  // The matrix's rows and columns: one column a line, or one row a line.
  const auto lines_counted = static_cast<std::int32_t>(counted_lines);
  const std::int32_t rows = lines_as_rows ? lines_counted : start.columns;
  if (framed != nullptr) {
    std::int64_t values_offset = 0;
    destination = framed->begin(framed->context, values_offset);
    if (destination == nullptr) return Failure::cannot_create_destination;
    if (!start_values_at(writer, destination, values_offset)) {
      return Failure::cannot_write_destination;
    }
    if (compressing) {
      // -v7.3 -z: the values in deflated chunks of the dataset's rows, one
      // a line.
      if (!start_chunks(destination, values_offset, start.columns, tuning, stream, writer)) {
        return Failure::cannot_write_destination;
      }
      writer.compressed = &*stream;
    }
  } else {
    if (compressing) {
      const Failure started = start_compressed_stream(destination, settings, tuning, stream);
      if (started != Failure::none) {
        writer.error_number = errno;
        return started;
      }
      writer.compressed = &*stream;
    }
    if (count_first) {
      start_octave_file_in_order(writer, destination, settings.output.variable_name,
                                 settings.output.format, rows,
                                 lines_as_rows ? start.columns : lines_counted);
    } else {
      start_octave_file(writer, destination, settings.output.variable_name, settings.output.format);
    }
  }
  std::int64_t lines = 0;
  bool in_parts = false;
  Failure failure = Failure::none;
  const bool by_position = !compressing && !in_order && converts_in_parts(text, tuning);
  if (by_position || lines_as_rows) {
    failure = write_in_parts(text, destination, start, tuning, by_position, lines_as_rows,
                             counted_lines, writer, dropped, lines, in_parts);
  }
  if (!in_parts && failure == Failure::none) {
    failure = convert_body(text, writer, start, tuning, dropped, lines);
  }
  // A source that changed between the two readings would give a file whose
  // head does not fit its values.
  if (failure == Failure::none && count_first && lines != counted_lines) {
    failure = Failure::cannot_read_source;
  }
  const auto lines_written = static_cast<std::int32_t>(lines);
  if (failure == Failure::none &&
      !(lines_as_rows ? finish_octave_file(writer, lines_written, start.columns)
                      : finish_octave_file(writer, start.columns, lines_written))) {
    failure = Failure::cannot_write_destination;
  }
  if (stream) {
    if (failure == Failure::none)
      failure = finish_compressed_stream(destination, settings, *stream, writer);
    // The file holds the compressed bytes, not the bytes the writer counted.
    writer.end =
        (settings.output.format == FileFormat::mat7 ? kMat7HeadSize : 0) + stream->written();
  }
  if (failure != Failure::none) return failure;
  if (framed != nullptr) {
    std::int64_t size = 0;
    const bool finished =
        lines_as_rows
            ? framed->finish(framed->context, start.columns, static_cast<std::int32_t>(lines), size)
            : framed->finish(framed->context, lines, start.columns, size);
    if (!finished) {
      return Failure::cannot_write_destination;
    }
    // -v7.3 -z: the file is libhdf5's, made from the chunks.
    if (size > writer.end || stream) writer.end = size;
  }
  return Failure::none;
}

}  // namespace

Failure convert_table(TextSource& text, std::FILE* destination, const Settings& settings,
                      const Limits& limits, const Tuning& tuning, Outcome* outcome,
                      const FramedDestination* framed) {
  const RoundingToNearest rounding;
  OctaveWriter writer;
  writer.error_number = 0;
  writer.end = 0;
  std::int32_t columns = 0;
  const Failure failure =
      write_table(text, destination, settings, limits, tuning, writer,
                  outcome != nullptr ? &outcome->dropped : nullptr, columns, framed);
  if (outcome != nullptr) {
    outcome->columns = columns;
    outcome->size = writer.end;
    outcome->error_number = failure == Failure::cannot_write_destination ? writer.error_number
                            : failure == Failure::cannot_read_source ? text.decoder().error_number()
                                                                     : 0;
    outcome->temporary_file_failed =
        failure == Failure::cannot_write_destination &&
        (writer.temporary_file_failed || (framed != nullptr && framed->values_in_temporary_file));
  }
  return failure;
}

}  // namespace zivuvi
