// Turns lines of text into values: exactly `columns` values a line, missing
// and empty fields 0.0, fields beyond `columns` passed over, a zero byte
// cutting its line. The values go to a sink of any type that has
// append_value(sink, double); the converter knows nothing of files.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "code_paths.h"
#include "dropped_data.h"
#include "find.h"
#include "line_kernel.h"
#include "line_rules.h"
#include "nan_inf_words.h"
#include "number.h"
#include "text_source.h"

namespace zivuvi {

struct FieldRules {
  char decimal_separator;
  char delimiter;
  // Read a field's number before searching its end: the quick path cannot
  // run past the delimiter, and the field mostly ends where the number does.
  bool numbers_end_before_delimiter;
  bool read_nan_inf_words;  // nan_inf_words.h
  // The code path's kernels, where the rules let them take fields: null
  // where every field goes the usual way.
  LineKernel line_kernel;
  PieceKernel piece_kernel;
};

FieldRules make_field_rules(char decimal_separator, char delimiter, bool read_nan_inf_words = false,
                            const Kernels& kernels = chosen_kernels());

// Where the text in memory stops: after whole lines (a run of lines, or a
// line's last piece), or somewhere in a line too long for the block.
enum class TextStops : std::uint8_t { after_whole_lines, within_a_line };

// The one entry that picks a field's path, tried first on every field that
// lies in memory: when a number of the usual shape (common_number.h) fills
// the field at `first`, up to the delimiter, a line feed or a zero byte,
// sets value and returns the field's end. Returns null for a field that
// needs read_field_fully, or that may go on past `last`.
template <TextStops kStops>
const char* read_usual_field(const char* first, const char* last, const FieldRules& rules,
                             double& value) {
  if (!rules.numbers_end_before_delimiter) return nullptr;
  const char* const number_end = parse_common_number(first, last, rules.decimal_separator, value);
  if (number_end == nullptr) return nullptr;
  if (number_end == last) return kStops == TextStops::after_whole_lines ? last : nullptr;
  return ends_field(*number_end, rules.delimiter) ? number_end : nullptr;
}

// The value of the field [first, last) by the full rules, and, on request,
// the words of other programs. Off the hot path, so that the usual field's
// path stays small enough to inline. A field whose text holds no number is
// counted at `place`, in `column`.
double read_field_fully(const char* first, const char* last, const FieldRules& rules,
                        LinePlace place = {}, std::int32_t column = 0);

// Counts a line whose fields beyond the columns, [first, last) up to its
// end, hold more than delimiters and white space.
void note_more_fields(const char* first, const char* last, char delimiter, LinePlace place);

// The rules every line follows, whichever way its fields are read; `column`
// is where the fields start when the line's first ones went elsewhere.
// Fields give their next value, or, where they have a kernel, the values of
// up to the columns left.
template <class Fields, class Sink>
void convert_row(Fields& fields, std::int32_t columns, Sink& sink, std::int32_t column = 0) {
  while (column < columns && fields.more())
    column += fields.append_next_values(sink, columns - column);
  for (; column < columns; ++column)
    append_value(sink, 0.0);
  fields.pass_over_rest();
}

// Text whose lines or fields the kernel keeps refusing stops being offered
// them: each refusal costs a search for the ends of the fields it would
// have taken.
inline constexpr int kKernelRefusalsBeforeGivingUp = 4;

// A sink that keeps values as the kernels store them, little-endian doubles
// one after the other, takes them in place: one copy less for every value.
template <class Sink>
concept TakesValuesInPlace = std::endian::native ==
                             std::endian::little&& requires(Sink& sink, std::size_t count) {
  { room_for_values(sink, count) } -> std::same_as<unsigned char*>;
  appended_values(sink, count);
};

// Where a kernel is to store up to kLineKernelValues values for the sink.
template <class Sink>
double* kernel_values_for(Sink& sink, double* staged) {
  if constexpr (TakesValuesInPlace<Sink>) {
    // Only vector stores, which need no alignment, go through this pointer.
    return reinterpret_cast<double*>(room_for_values(sink, kLineKernelValues));
  } else {
    return staged;
  }
}

// Appends the first `count` of the values the kernel stored there.
template <class Sink>
void append_kernel_values(Sink& sink, const double* stored, std::int32_t count) {
  if constexpr (TakesValuesInPlace<Sink>) {
    appended_values(sink, static_cast<std::size_t>(count));
  } else {
    for (std::int32_t i = 0; i < count; ++i)
      append_value(sink, stored[i]);
  }
}

// Appends the values of the fields at `first` that the piece kernel takes,
// up to `wanted`, and moves `first` past them. Returns how many.
template <class Sink>
std::int32_t append_kernel_fields(PieceKernel kernel, IndexedBlock text, const char*& first,
                                  const char* last, const FieldRules& rules, std::int32_t wanted,
                                  Sink& sink) {
  double staged[kLineKernelValues];
  double* const values = kernel_values_for(sink, staged);
  const char* next = nullptr;
  const std::int32_t converted =
      kernel(text, first, last, rules.decimal_separator, wanted, values, &next);
  append_kernel_values(sink, values, converted);
  if (converted != 0) first = next;
  return converted;
}

// Lines wider than the line kernel takes: their fields go to the piece
// kernel of the block they are in, a run at a time, until it keeps refusing.
struct WideLineKernel {
  PieceKernel kernel;
  IndexedBlock text;
  int refusals = 0;
};

// The fields of the line at the front of whole lines in memory: the line's
// end is found by its fields, a line feed or a zero byte ending the last one,
// with no search ahead of them.
class FieldsInMemory {
 public:
  // [first, last) holds whole lines, the last one maybe without a line feed;
  // what they drop is counted at `place`, the first field being in `column`.
  // With `wide`, the line's fields go to its piece kernel a run at a time.
  FieldsInMemory(const char* first, const char* last, const FieldRules& rules, LinePlace place = {},
                 std::int32_t column = 0, WideLineKernel* wide = nullptr)
      : cursor_(first), last_(last), rules_(rules), place_(place), column_(column), wide_(wide) {}

  bool more() const { return !line_ended_ && cursor_ != last_; }

  template <class Sink>
  std::int32_t append_next_values(Sink& sink, std::int32_t wanted) {
    // The kernel takes the fields a delimiter ends: a line's last field,
    // which a line feed ends, is this one's.
    const bool offered = wide_ != nullptr && wide_->kernel != nullptr && wanted > 1;
    if (offered) {
      const char* next = cursor_;
      const std::int32_t converted =
          append_kernel_fields(wide_->kernel, wide_->text, next, last_, rules_, wanted, sink);
      if (converted != 0) {
        cursor_ = next;
        column_ += converted;
        wide_->refusals = 0;
        return converted;
      }
    }
    append_value(sink, next_value());
    // A line that ends before its columns do is no refusal.
    if (offered && !line_ended_ && ++wide_->refusals == kKernelRefusalsBeforeGivingUp) {
      wide_->kernel = nullptr;
    }
    return 1;
  }

  double next_value() {
    double value;
    const char* field_end =
        read_usual_field<TextStops::after_whole_lines>(cursor_, last_, rules_, value);
    if (field_end == nullptr) {
      field_end = find_field_end(cursor_, last_, rules_.delimiter);
      value = read_field_fully(cursor_, field_end, rules_, place_, column_);
    }
    ++column_;
    if (field_end == last_) {
      cursor_ = last_;
    } else if (ends_line(*field_end)) {
      // A line feed ends the line, whatever the delimiter; a zero byte cuts
      // it, and pass_over_rest goes on from there.
      line_ended_ = true;
      line_consumed_ = *field_end == kLineFeed;
      cursor_ = line_consumed_ ? field_end + 1 : field_end;
    } else {
      cursor_ = field_end + 1;  // past the delimiter
    }
    return value;
  }

  void pass_over_rest() {
    if (line_consumed_) return;
    const char* const line_feed = find_or_end(cursor_, last_, kLineFeed);
    // Fields beyond the columns, unless a zero byte cut the line.
    if (!line_ended_ && place_.dropped != nullptr) {
      note_more_fields(cursor_, line_feed, rules_.delimiter, place_);
    }
    cursor_ = line_feed == last_ ? last_ : line_feed + 1;
  }

  const char* cursor() const { return cursor_; }

 private:
  const char* cursor_;
  const char* const last_;
  const FieldRules& rules_;
  const LinePlace place_;
  std::int32_t column_;
  WideLineKernel* const wide_;
  bool line_ended_ = false;     // at its line feed, a zero byte or the end of the text
  bool line_consumed_ = false;  // its line feed passed too
};

// Converts the whole lines in [first, last) of the indexed block `text`, as
// take_lines gives them: by the line kernel where it takes the lines, else
// one by one.
template <class Sink>
void convert_lines(IndexedBlock text, const char* first, const char* last, std::int32_t columns,
                   const FieldRules& rules, Sink& sink, LinePlace place = {}) {
  LineKernel kernel = columns <= kLineKernelValues ? rules.line_kernel : nullptr;
  WideLineKernel wide{columns > kLineKernelValues ? rules.piece_kernel : nullptr, text};
  int refusals = 0;
  double staged[kLineKernelValues];
  while (first != last) {
    if (kernel != nullptr) {
      double* const values = kernel_values_for(sink, staged);
      const char* next = nullptr;
      const std::int32_t lines =
          kernel(text, first, last, rules.decimal_separator, columns, values, &next);
      if (lines != 0) {
        append_kernel_values(sink, values, lines * columns);
        first = next;
        place.line += lines;
        refusals = 0;
        continue;
      }
      if (++refusals == kKernelRefusalsBeforeGivingUp) kernel = nullptr;
    }
    FieldsInMemory fields(first, last, rules, place, 0, wide.kernel != nullptr ? &wide : nullptr);
    convert_row(fields, columns, sink);
    first = fields.cursor();
    ++place.line;
  }
}

// A piece of a line cut after a delimiter, with no line feed or zero byte in
// it, whose first field is in `column`: values for the columns before
// column_limit, and, when the line ends with the piece, zeros up to it.
// Lines too long for the block are converted in such pieces on several
// threads.
template <class Sink>
void convert_line_piece(IndexedBlock text, const char* first, const char* last, std::int32_t column,
                        std::int32_t column_limit, bool line_ends, const FieldRules& rules,
                        Sink& sink, LinePlace place = {}) {
  if (const PieceKernel kernel = rules.piece_kernel) {
    while (column < column_limit) {
      const std::int32_t converted =
          append_kernel_fields(kernel, text, first, last, rules, column_limit - column, sink);
      if (converted == 0) break;
      column += converted;
    }
  }
  FieldsInMemory fields(first, last, rules, place, column);
  for (; column < column_limit && fields.more(); ++column)
    append_value(sink, fields.next_value());
  if (!line_ends) return;
  for (; column < column_limit; ++column)
    append_value(sink, 0.0);
  fields.pass_over_rest();  // counts the fields beyond the columns
}

// The fields of a line longer than the block: a field, too, may span blocks.
class FieldsAcrossBlocks {
 public:
  FieldsAcrossBlocks(TextSource& source, const FieldRules& rules, LinePlace place = {},
                     std::int32_t column = 0)
      : source_(source),
        rules_(rules),
        kernel_(rules.piece_kernel),
        place_(place),
        column_(column) {}

  bool more() const { return !line_ended_ && !read_failed_; }

  // The fields that the kernel takes in the text in memory, else one. Near
  // the end of the text in memory the kernel has no room, which is no
  // refusal.
  template <class Sink>
  std::int32_t append_next_values(Sink& sink, std::int32_t wanted) {
    if (kernel_ != nullptr && next_piece() &&
        source_.end() - source_.next() >= 2 * kKernelReadsAhead) {
      const char* next = source_.next();
      const std::int32_t converted = append_kernel_fields(kernel_, source_.indexed(), next,
                                                          source_.end(), rules_, wanted, sink);
      if (converted != 0) {
        source_.take_to(next);
        refusals_ = 0;
        column_ += converted;
        return converted;
      }
      if (++refusals_ == kKernelRefusalsBeforeGivingUp) kernel_ = nullptr;
    }
    append_value(sink, next_value());
    return 1;
  }

  double next_value();
  void pass_over_rest();
  bool read_failed() const { return read_failed_; }

 private:
  bool next_piece();
  // Passes the byte that ended a field: a line feed ends the line, a zero
  // byte cuts it (the rest is passed over later), a delimiter is passed.
  void end_field_at(const char* field_end);

  TextSource& source_;
  const FieldRules& rules_;
  PieceKernel kernel_;
  const LinePlace place_;
  std::int32_t column_;  // of the next field
  int refusals_ = 0;
  bool line_ended_ = false;     // at its line feed, a zero byte or the end of the text
  bool line_consumed_ = false;  // nothing of it is left to pass over
  bool read_failed_ = false;
};

// Converts the line at the front of the source, which take_lines found too
// long for the block. False when a read fails.
// The line's fields before `column` are converted already.
template <class Sink>
bool convert_long_line(TextSource& source, std::int32_t columns, const FieldRules& rules,
                       Sink& sink, std::int32_t column = 0, LinePlace place = {}) {
  FieldsAcrossBlocks fields(source, rules, place, column);
  convert_row(fields, columns, sink, column);
  return !fields.read_failed();
}

// Passes over the rest of the line at the front of the source, counting at
// `place` a line whose fields there hold more than delimiters and white
// space. False when a read fails.
bool pass_over_line(TextSource& source, const FieldRules& rules, LinePlace place = {});

}  // namespace zivuvi
