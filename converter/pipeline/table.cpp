/*
 * Prepares a text table for conversion and settles the separator and thread arguments that govern
 * it. A source that has to be read twice can first be copied to a temporary file. The text is then
 * opened under the reading rules and its separators are checked against its encoding; after that
 * its first line fixes the column count and the limits, and the text is rewound. Counting comes
 * last, since it works with the rules and limits that the first line gave.
 */
#include "table.h"

#include "find.h"
#include "line_rules.h"
#include "platform.h"

namespace zivuvi {

// The widest bounds stand where a conversion passes its chunk's lines and bytes: counting stores
// no values, so nothing has to fit a chunk.
Failure count_lines(TextSource& source, const FieldRules& rules, const Limits& limits,
                    std::int64_t& lines) {
  CountingStep counting(rules);
  return take_all_lines(source, limits, INT64_MAX, SIZE_MAX, counting, lines);
}

TableStart start_table(TextSource& text, const ReadingRules& rules, const Limits& limits,
                       std::int64_t values_cap) {
  TableStart start{};
  const FirstLine first_line = text.read_first_line();
  if (first_line.read_failed) return {Failure::cannot_read_source};
  if (first_line.length < 2) return {Failure::invalid_data};
  if (first_line.delimiters > limits.max_delimiters) return {Failure::source_too_large};
  // The first line was only looked at; it holds values too, so the conversion has to meet it
  // again.
  if (!text.rewind()) return {Failure::cannot_read_source};
  start.columns = static_cast<std::int32_t>(first_line.delimiters + 1);
  start.first_line_length = static_cast<std::int64_t>(first_line.length);
  start.rules = make_field_rules(rules.decimal_separator, rules.delimiter, rules.read_nan_inf_words,
                                 *text.options().kernels);
  // Past so many lines the file could not give its own size.
  const std::int64_t values = std::min(limits.max_values, values_cap);
  // With room for 1000 values and 300 columns, 1000 / 300 gives at most 3 lines. With room for 200
  // it gives 0, which the next statement turns into a failure.
  start.limits = {std::min(limits.max_lines, values / start.columns), limits.max_delimiters,
                  values};
  start.failure = start.limits.max_lines < 1 ? Failure::source_too_large : Failure::none;
  return start;
}

namespace {

// The encoding is read only when a separator byte lies above 0x7F. If both do and the text is not
// UTF-8, the decimal separator is the one reported.
Failure check_separators(TextSource& text, const ReadingRules& rules) {
  const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) > 0x7F; };
  if (!beyond_ascii(rules.decimal_separator) && !beyond_ascii(rules.delimiter)) {
    return Failure::none;
  }
  if (!text.decoder().read_encoding()) return Failure::cannot_read_source;
  if (text.decoder().encoding() == Encoding::utf8) return Failure::none;
  return beyond_ascii(rules.decimal_separator) ? Failure::invalid_decimal_separator
                                               : Failure::invalid_delimiter;
}

}  // namespace

Failure open_table(TextSource& text, std::FILE* file, const ReadingRules& rules,
                   const Tuning& tuning, ProgressLine* progress) {
  text.start(
      file, tuning.block_size, rules.delimiter, progress,
      {rules.skip_lines, rules.quotes, rules.decimal_separator,
       tuning.kernels != nullptr ? tuning.kernels : &chosen_kernels(), tuning.kernels == nullptr});
  text.stop_when(tuning.stop_requested);
  return check_separators(text, rules);
}

bool is_usable_separator(const std::string& argument) {
  if (argument.empty()) return false;
  const auto first = static_cast<unsigned char>(argument[0]);
  if (first == kLineFeed || first == kCarriageReturn || first == kEndOfText) return false;
  const std::size_t continuations = first >= 0xF0 && first <= 0xF4   ? 3
                                    : first >= 0xE0 && first <= 0xEF ? 2
                                    : first >= 0xC2 && first <= 0xDF ? 1
                                                                     : 0;
  // A complete UTF-8 character of several bytes is refused: C3 A9 gives false. E9 alone is
  // accepted, as it is too short to be one.
  if (continuations == 0 || argument.size() <= continuations) return true;
  for (std::size_t i = 1; i <= continuations; ++i) {
    if ((static_cast<unsigned char>(argument[i]) & 0xC0) != 0x80) return true;
  }
  return false;
}

unsigned thread_count(const char* requested) {
  if (requested != nullptr && *requested != '\0') {
    unsigned wanted = 0;
    const char* p = requested;
    // Past kMaxThreads the value is out of range, however long it goes on.
    for (; digit_value(*p) < 10 && wanted <= kMaxThreads; ++p)
      wanted = wanted * 10 + digit_value(*p);
    // "8" gives 8, while "0", "8x" and a number past kMaxThreads fall through to the processor
    // count.
    if (*p == '\0' && wanted >= 1 && wanted <= kMaxThreads) return wanted;
  }
  return std::min(available_processors(), kMaxThreads);
}

Failure copy_to_temporary_file(std::FILE* from, bool (*stop_requested)(), File& copy) {
  copy = File(open_temporary_file());
  if (copy.get() == nullptr) return Failure::cannot_read_source;
  char buffer[64 * 1024];
  for (;;) {
    // Asked on every round, also when the read brought nothing, so that a silent pipe can still be
    // stopped.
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

}  // namespace zivuvi
