// The one loop that takes the lines of a table from a source, and what it
// does with them: count them, or convert them into a sink, here or in
// chunks on a pipeline's threads. Counting and converting take the same
// lines by the same loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "conversion.h"
#include "line_converter.h"
#include "pipeline.h"
#include "text_source.h"

namespace zivuvi {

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

}  // namespace zivuvi
