#include "conversion.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "find.h"
#include "line_converter.h"
#include "matrix_sink.h"
#include "octave_writer.h"
#include "pipeline.h"
#include "platform.h"

namespace zivuvi {
namespace {

// Takes every line after the head, as runs of whole lines and as lines too
// long for the block, and hands each to `step`: the one loop behind both
// counting the lines and converting them, so that both take the same lines.
template <class Step>
Failure take_all_lines(TextSource& source, const Limits& limits, std::int64_t chunk_lines,
                       std::size_t chunk_size, Step& step, std::int64_t& lines) {
  for (;;) {
    // One line past the limit is enough to know it is passed.
    const LineRun run =
        source.take_lines(std::min(chunk_lines, limits.max_lines - lines + 1), chunk_size);
    if (run.what == Take::end_of_table) return step.finish();
    if (run.what == Take::read_failed) return Failure::cannot_read_source;
    const bool long_line = run.what == Take::long_line;
    const Failure failure =
        long_line ? step.long_line(source, lines) : step.lines(run, source, lines);
    if (failure != Failure::none) return failure;
    lines += long_line ? 1 : run.count;
    if (lines > limits.max_lines) return Failure::source_too_large;
  }
}

// Counts the lines, converting nothing.
class CountingStep {
 public:
  explicit CountingStep(const FieldRules& rules) : rules_(rules) {}
  Failure lines(const LineRun&, TextSource&, std::int64_t) { return Failure::none; }
  Failure long_line(TextSource& source, std::int64_t) {
    return pass_over_line(source, rules_) ? Failure::none : Failure::cannot_read_source;
  }
  Failure finish() { return Failure::none; }

 private:
  const FieldRules& rules_;
};

// Converts the lines into the sink: in chunks on the pipeline's threads when
// there is one, else here. Lines too long for the block are converted here in
// either case, once everything before them is written. What the lines drop
// is counted in `dropped`, when not null.
template <class Sink>
class ConvertingStep {
 public:
  ConvertingStep(Sink& sink, std::int32_t columns, const FieldRules& rules, Pipeline* pipeline,
                 DroppedData* dropped)
      : sink_(sink), columns_(columns), rules_(rules), pipeline_(pipeline), dropped_(dropped) {}

  Failure lines(const LineRun& run, TextSource& source, std::int64_t line) {
    if (pipeline_ != nullptr && !pipeline_->takes_whole_lines()) {
      // One line too wide for a chunk: taken again, in pieces.
      source.put_back(run);
      return hand_over_long_line(source, line);
    }
    if (pipeline_ != nullptr) {
      return pipeline_->hand_over(run, line) ? Failure::none : Failure::cannot_write_destination;
    }
    convert_lines(run.text, run.first, run.last, columns_, rules_, sink_, {dropped_, line});
    // A full disk stops the run at once rather than after the whole source.
    return sink_.failed ? Failure::cannot_write_destination : Failure::none;
  }

  Failure long_line(TextSource& source, std::int64_t line) {
    if (pipeline_ != nullptr) return hand_over_long_line(source, line);
    if (!convert_long_line(source, columns_, rules_, sink_, 0, {dropped_, line})) {
      return Failure::cannot_read_source;
    }
    return sink_.failed ? Failure::cannot_write_destination : Failure::none;
  }

  Failure finish() { return finish_pipeline() ? Failure::none : Failure::cannot_write_destination; }

 private:
  bool finish_pipeline() { return pipeline_ == nullptr || pipeline_->write_handed_over(); }

  // Cuts the line at the front of the source after delimiters into pieces
  // for the threads. A field longer than a piece goes, with the rest of its
  // line, to this thread, once everything before it is written.
  Failure hand_over_long_line(TextSource& source, std::int64_t line) {
    const LinePlace place{dropped_, line};
    const std::int32_t piece = pipeline_->piece_values();
    std::int32_t column = 0;
    for (;;) {
      if (column == columns_) {
        // What is dropped here is counted after what the pieces before it
        // dropped, once they are written.
        if (dropped_ != nullptr && !finish_pipeline()) return Failure::cannot_write_destination;
        return pass_over_line(source, rules_, place) ? Failure::none : Failure::cannot_read_source;
      }
      if (source.end() - source.next() < piece && !source.text_ended() && !source.refill()) {
        return Failure::cannot_read_source;
      }
      const char* const first = source.next();
      const char* const limit = first + std::min<std::ptrdiff_t>(piece, source.end() - first);
      const char* const line_end = source.find_line_end(first, limit);
      const bool at_line_feed = line_end != limit && *line_end == kLineFeed;
      if (line_end != limit || (limit == source.end() && source.text_ended())) {
        if (!hand_over_last_piece(source.indexed(), first, line_end, column, line)) {
          return Failure::cannot_write_destination;
        }
        source.take_to(at_line_feed ? line_end + 1 : line_end);
        if (at_line_feed || line_end == limit) return Failure::none;
        // A zero byte cuts the line.
        return pass_over_line(source, rules_) ? Failure::none : Failure::cannot_read_source;
      }
      // No line end before the limit: its field ends are delimiters.
      const char* const last_delimiter = source.last_field_end(first, limit);
      if (last_delimiter == limit) {
        if (!finish_pipeline()) return Failure::cannot_write_destination;
        if (!convert_long_line(source, columns_, rules_, sink_, column, place)) {
          return Failure::cannot_read_source;
        }
        return sink_.failed ? Failure::cannot_write_destination : Failure::none;
      }
      const char* const cut = last_delimiter + 1;
      if (!pipeline_->hand_over_piece(source.indexed(), first, cut, column, column_limit(column),
                                      false, line)) {
        return Failure::cannot_write_destination;
      }
      column = static_cast<std::int32_t>(
          std::min<std::int64_t>(columns_, column + source.field_ends(first, cut)));
      source.take_to(cut);
    }
  }

  // The end of the line, then zeros for the columns it lacks, a piece's worth
  // at a time.
  bool hand_over_last_piece(IndexedBlock text, const char* first, const char* last,
                            std::int32_t column, std::int64_t line) {
    std::int32_t limit = column_limit(column);
    if (!pipeline_->hand_over_piece(text, first, last, column, limit, true, line)) return false;
    while (limit != columns_) {
      column = limit;
      limit = column_limit(column);
      if (!pipeline_->hand_over_piece(text, last, last, column, limit, true, line)) return false;
    }
    return true;
  }

  // The column where a piece that starts at `column` stops giving values.
  std::int32_t column_limit(std::int32_t column) const {
    return columns_ - column > pipeline_->piece_values() ? column + pipeline_->piece_values()
                                                         : columns_;
  }

  Sink& sink_;
  const std::int32_t columns_;
  const FieldRules& rules_;
  Pipeline* const pipeline_;
  DroppedData* const dropped_;
};

// The lines a conversion will take, by the same rules, converting nothing.
Failure count_lines(TextSource& source, const FieldRules& rules, const Limits& limits,
                    std::int64_t& lines) {
  CountingStep counting(rules);
  return take_all_lines(source, limits, INT64_MAX, SIZE_MAX, counting, lines);
}

// The quick paths and the kernels multiply and divide in double, which
// rounds as the floating-point environment says, and Octave lets a user
// change that (fesetround). The values are defined as rounded to nearest: a
// conversion runs in that mode, its threads too (they take the mode of the
// thread that starts them), and the caller's mode comes back after.
class RoundingToNearest {
 public:
  RoundingToNearest() : callers_(std::fegetround()) {
    if (callers_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~RoundingToNearest() {
    if (callers_ != FE_TONEAREST) std::fesetround(callers_);
  }
  RoundingToNearest(const RoundingToNearest&) = delete;
  RoundingToNearest& operator=(const RoundingToNearest&) = delete;

 private:
  const int callers_;
};

// Values of whole lines converted on this thread, gathered before they go
// out into a matrix column by column: as many as a chunk holds.
constexpr std::size_t kMatrixStagingSize = 64 * 1024;

// What the first line fixes for the whole table.
struct TableStart {
  Failure failure;
  std::int32_t columns = 0;
  FieldRules rules{};
  Limits limits{0, 0};  // within what the file format can give
};

TableStart start_table(TextSource& text, const Settings& settings, const Limits& limits) {
  TableStart start{};
  const FirstLine first_line = text.read_first_line();
  if (first_line.read_failed) return {Failure::cannot_read_source};
  if (first_line.length < 2) return {Failure::invalid_data};
  if (first_line.delimiters > limits.max_delimiters) return {Failure::source_too_large};
  if (!text.rewind()) return {Failure::cannot_read_source};
  start.columns = static_cast<std::int32_t>(first_line.delimiters + 1);
  start.rules =
      make_field_rules(settings.decimal_separator, settings.delimiter, settings.read_nan_inf_words);
  // Past so many lines the file could not give its own size.
  const std::int64_t values =
      std::min(limits.max_values, max_values(settings.format, settings.variable_name));
  start.limits = {std::min(limits.max_lines, values / start.columns), limits.max_delimiters,
                  values};
  start.failure = start.limits.max_lines < 1 ? Failure::source_too_large : Failure::none;
  return start;
}

// Converts every line into the sink, on the threads the tuning asks for.
template <class Sink>
Failure convert_body(TextSource& text, Sink& sink, const TableStart& start, const Tuning& tuning,
                     DroppedData* dropped, std::int64_t& lines) {
  // A source that the first block holds whole is done before threads would
  // have started; a line wider than a chunk goes to them in pieces. One
  // thread cuts the same chunks and converts them in place.
  const std::size_t chunk_lines = Pipeline::chunk_lines(tuning, start.columns);
  std::optional<Pipeline> pipeline;
  if (tuning.threads > 1 && !text.text_ended()) {
    pipeline.emplace(tuning, start.columns, start.rules, ValuesOutlet::of(sink), text, dropped);
    if (!pipeline->has_threads()) pipeline.reset();
  }
  ConvertingStep<Sink> converting(sink, start.columns, start.rules, pipeline ? &*pipeline : nullptr,
                                  dropped);
  return take_all_lines(text, start.limits,
                        static_cast<std::int64_t>(std::max<std::size_t>(chunk_lines, 1)),
                        tuning.chunk_size, converting, lines);
}

}  // namespace

Failure convert_table(std::FILE* source, std::FILE* destination, const Settings& settings,
                      const Limits& limits, const Tuning& tuning, ProgressLine* progress) {
  // The block and the output buffer live on this stack: allocating them costs
  // more than a small table takes to convert.
  TextSource text;
  text.start(source, tuning.block_size, settings.delimiter, progress, settings.text_options());
  return convert_table(text, destination, settings, limits, tuning);
}

Failure check_separators(TextSource& text, const Settings& settings) {
  const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) > 0x7F; };
  if (!beyond_ascii(settings.decimal_separator) && !beyond_ascii(settings.delimiter)) {
    return Failure::none;
  }
  if (!text.decoder().read_encoding()) return Failure::cannot_read_source;
  if (text.decoder().encoding() == Encoding::utf8) return Failure::none;
  return beyond_ascii(settings.decimal_separator) ? Failure::invalid_decimal_separator
                                                  : Failure::invalid_delimiter;
}

namespace {

// The conversion into `writer`, which keeps the system's reason for a failed
// write.
// -v7 writes its head before the zlib stream; -z gives any other format as
// a gzip stream.
Failure start_compressed_stream(std::FILE* destination, const Settings& settings,
                                const Tuning& tuning, std::optional<CompressedStream>& stream) {
  const bool mat7 = settings.format == FileFormat::mat7;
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
  if (settings.format != FileFormat::mat7) return Failure::none;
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
                    DroppedData* dropped, std::int32_t& columns, const FramedDestination* framed) {
  std::optional<CompressedStream> stream;
  const bool compressing = settings.gzip || is_compressed(settings.format);
  const bool count_first = framed == nullptr && !writes_from_start(destination);
  if (count_first && !can_seek(text.decoder().file())) return Failure::cannot_write_destination;
  const TableStart start = start_table(text, settings, limits);
  if (start.failure != Failure::none) return start.failure;
  columns = start.columns;

  std::int64_t counted_lines = 0;
  if (framed != nullptr) {
    std::int64_t values_offset = 0;
    destination = framed->begin(framed->context, values_offset);
    if (destination == nullptr) return Failure::cannot_create_destination;
    if (!start_values_at(writer, destination, values_offset)) {
      return Failure::cannot_write_destination;
    }
  } else {
    if (count_first) {
      const Failure failure = count_lines(text, start.rules, start.limits, counted_lines);
      if (failure != Failure::none) return failure;
      if (!text.restart()) return Failure::cannot_read_source;
    }
    if (compressing) {
      const Failure started = start_compressed_stream(destination, settings, tuning, stream);
      if (started != Failure::none) {
        writer.error_number = errno;
        return started;
      }
      writer.compressed = &*stream;
    }
    if (count_first) {
      start_octave_file_in_order(writer, destination, settings.variable_name, settings.format,
                                 start.columns, static_cast<std::int32_t>(counted_lines));
    } else {
      start_octave_file(writer, destination, settings.variable_name, settings.format);
    }
  }
  std::int64_t lines = 0;
  Failure failure = convert_body(text, writer, start, tuning, dropped, lines);
  // A source that changed between the two readings would give a file whose
  // head does not fit its values.
  if (failure == Failure::none && count_first && lines != counted_lines) {
    failure = Failure::cannot_read_source;
  }
  if (failure == Failure::none &&
      !finish_octave_file(writer, start.columns, static_cast<std::int32_t>(lines))) {
    failure = Failure::cannot_write_destination;
  }
  if (stream) {
    if (failure == Failure::none)
      failure = finish_compressed_stream(destination, settings, *stream, writer);
    // The file holds the compressed bytes, not the bytes the writer counted.
    writer.end = (settings.format == FileFormat::mat7 ? kMat7HeadSize : 0) + stream->written();
  }
  if (failure != Failure::none) return failure;
  if (framed != nullptr) {
    std::int64_t size = 0;
    if (!framed->finish(framed->context, lines, start.columns, size)) {
      return Failure::cannot_write_destination;
    }
    if (size > writer.end) writer.end = size;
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
  }
  return failure;
}

Failure copy_to_temporary_file(std::FILE* from, bool (*stop_requested)(), File& copy) {
  copy = File(open_temporary_file());
  if (copy.get() == nullptr) return Failure::cannot_read_source;
  char buffer[64 * 1024];
  for (;;) {
    if (stop_requested != nullptr && stop_requested()) return Failure::cannot_read_source;
    std::size_t got = 0;
    const Waited read = read_waiting(from, buffer, sizeof buffer, got);
    if (read == Waited::end) break;
    if (read == Waited::failed) return Failure::cannot_read_source;
    if (std::fwrite(buffer, 1, got, copy.get()) != got) return Failure::cannot_read_source;
  }
  if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0) {
    return Failure::cannot_read_source;
  }
  return Failure::none;
}

Failure read_table(std::FILE* source, const Settings& settings, const Limits& limits,
                   const Tuning& tuning, const MatrixRequest& request, Outcome* outcome) {
  const RoundingToNearest rounding;
  // The matrix is sized by a count of the lines, which needs a source that
  // can be read twice: a pipe is first copied to a temporary file.
  File copy(nullptr);
  if (!can_seek(source)) {
    const Failure copied = copy_to_temporary_file(source, tuning.stop_requested, copy);
    if (copied != Failure::none) return copied;
    source = copy.get();
  }
  TextSource text;
  text.start(source, tuning.block_size, settings.delimiter, nullptr, settings.text_options());
  text.stop_when(tuning.stop_requested);
  Failure failure = check_separators(text, settings);
  if (failure != Failure::none) return failure;
  const TableStart start = start_table(text, settings, limits);
  if (start.failure != Failure::none) return start.failure;
  if (outcome != nullptr) outcome->columns = start.columns;
  std::int64_t counted_lines = 0;
  failure = count_lines(text, start.rules, start.limits, counted_lines);
  if (failure != Failure::none) return failure;
  if (!text.restart()) return Failure::cannot_read_source;
  double* data = request.allocate(request.context, counted_lines, start.columns);
  if (data == nullptr) return Failure::source_too_large;
  MatrixSink sink{data, counted_lines, start.columns};
  std::unique_ptr<unsigned char[]> staging(
      new (std::nothrow) unsigned char[kMatrixStagingSize * kValueSize]);
  if (staging != nullptr) stage_in(sink, staging.get(), kMatrixStagingSize * kValueSize);
  std::int64_t lines = 0;
  failure = convert_body(text, sink, start, tuning,
                         outcome != nullptr ? &outcome->dropped : nullptr, lines);
  if (sink.staging_size != 0) flush_matrix(sink);
  // Memory takes every value: only a source that changed since the count
  // overflows the matrix or gives fewer lines.
  if (sink.failed || lines != counted_lines) return Failure::cannot_read_source;
  return failure;
}

}  // namespace zivuvi
