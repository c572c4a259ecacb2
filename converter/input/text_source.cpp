#include "text_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "find.h"
#include "line_rules.h"
#include "quotes.h"

namespace zivuvi {
namespace {

// Returns the new end of [first, last) once its carriage returns are gone.
char* drop_carriage_returns(char* first, char* last) {
  char* out = find_or_end(first, last, kCarriageReturn);
  char* in = out;
  while (in != last) {
    ++in;  // past the carriage return
    char* next_return = find_or_end(in, last, kCarriageReturn);
    const auto kept = static_cast<std::size_t>(next_return - in);
    std::memmove(out, in, kept);
    out += kept;
    in = next_return;
  }
  return out;
}

}  // namespace

void TextSource::start_reading(std::FILE* file) {
  decoder_.start(file);
  text_ended_ = false;
  end_mark_seen_ = false;
  in_quotes_ = false;
  start_in_block_ = true;
  next_ = end_ = table_start_ = block_;
}

void TextSource::start(std::FILE* file, std::size_t block_size, char delimiter,
                       ProgressLine* progress, TextOptions options) {
  progress_ = progress;
  options_ = options;
  // In quotes the delimiter becomes what the number rules make of it: the
  // point where it is the decimal separator too, else a byte that ends a
  // number and starts no other (the quotes themselves are gone by then).
  delimiter_in_quotes_ = options.decimal_separator == delimiter ? '.' : '"';
  drop_quotes_ = options.kernels->drop_quotes;
  stop_requested_ = nullptr;
  block_size_ = block_size;
  index_.use(options.kernels->index_bytes, delimiter);
  block_ = first_block_;
  index_.put_ends_in(&first_ends_);
  block_index_ = 0;
  start_reading(file);
}

bool TextSource::start_part(std::FILE* file, std::int64_t begin, std::int64_t end,
                            std::size_t block_size, char delimiter, TextOptions options) {
  options.skip_lines = 0;
  start(nullptr, block_size, delimiter, nullptr, options);
  if (!decoder_.start_part(file, begin, end)) return false;
  return refill();
}

bool TextSource::share_taken_text(std::size_t blocks, TakenTextReaders& readers) {
  // Blocks of an earlier sharing stay: the text may be in one of them.
  try {
    while (ring_blocks() < blocks) {
      std::unique_ptr<char[]> block(new char[block_size_]);
      // Left uninitialized, as the blocks are: only bits of indexed text are read.
      std::unique_ptr<BlockEnds> ends(new BlockEnds);
      more_ends_.reserve(more_blocks_.size() + 1);
      more_blocks_.push_back(std::move(block));
      more_ends_.push_back(std::move(ends));
    }
    // An earlier sharing's tickets were another reader's.
    tickets_when_left_.assign(ring_blocks(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  readers_ = &readers;
  return true;
}

char* TextSource::block_for_text_left() {
  if (readers_ == nullptr) return block_;
  tickets_when_left_[block_index_] = readers_->ticket();
  block_index_ = (block_index_ + 1) % ring_blocks();
  readers_->wait_for(tickets_when_left_[block_index_]);
  index_.put_ends_in(ends_of_block(block_index_));
  return block_index_ == 0 ? first_block_ : more_blocks_[block_index_ - 1].get();
}

bool TextSource::refill() {
  if (stop_requested_ != nullptr && stop_requested_()) return false;
  const auto unread = static_cast<std::size_t>(end_ - next_);
  if (next_ != block_) {
    // The lines taken from the block may still be read where they are.
    char* const to = block_for_text_left();
    std::memmove(to, next_, unread);
    block_ = to;
    start_in_block_ = false;
    index_.index(block_, 0, unread);
  }
  next_ = block_;
  end_ = block_ + unread;
  while (!text_ended_ && end_ != block_limit()) {
    const auto wanted = static_cast<std::size_t>(block_limit() - end_);
    std::size_t got;
    if (!decoder_.read(end_, wanted, got)) return false;
    if (got < wanted) text_ended_ = true;
    char* fresh_end = end_ + got;
    if (options_.quotes) {
      fresh_end =
          drop_quotes_(end_, fresh_end, index_.delimiter(), delimiter_in_quotes_, in_quotes_);
    }
    const std::size_t dropped =
        index_.index_to_dropped_byte(block_, offset(end_), offset(fresh_end));
    if (dropped != LineIndex::kNotFound) {
      char* const end_of_text = find_or_end(block_ + dropped, fresh_end, kEndOfText);
      if (end_of_text != fresh_end) text_ended_ = end_mark_seen_ = true;
      fresh_end = drop_carriage_returns(block_ + dropped, end_of_text);
      index_.index(block_, dropped, offset(fresh_end));
    }
    end_ = fresh_end;
  }
  if (!text_ended_ && decoder_.nothing_left()) text_ended_ = true;
  if (progress_ != nullptr) progress_->update(decoder_.bytes_read());
  return true;
}

bool TextSource::pass_over_skipped_lines() {
  for (std::int64_t skipped = 0; skipped < options_.skip_lines;) {
    const char* const line_feed = find_line_feed(next_, end_);
    if (line_feed != end_) {
      take_to(line_feed + 1);
      ++skipped;
      continue;
    }
    take_to(end_);
    if (text_ended_) break;  // fewer lines than that: no table
    if (!refill()) return false;
  }
  start_in_block_ = true;
  table_start_ = next_;
  return true;
}

FirstLine TextSource::read_first_line() {
  FirstLine line{};
  if (!refill() || !pass_over_skipped_lines()) {
    line.read_failed = true;
    return line;
  }
  // The scan leaves next_ alone, so that a first line which fits the
  // block is read again from there, even from a pipe.
  const char* chunk = next_;
  for (;;) {
    const char* const line_end = find_line_end(chunk, end_);
    // No line feed before the line's end: its field ends are delimiters.
    line.delimiters += field_ends(chunk, line_end);
    if (line_end != end_ && *line_end == kLineFeed) {
      line.length += line_end + 1 - chunk;
      if (options_.kernels_fit_fields) fit_kernels_to(line_end + 1);
      return line;
    }
    line.length += line_end - chunk;
    if (line_end != end_ || text_ended_) return line;
    start_in_block_ = false;
    next_ = end_;
    if (!refill()) {
      line.read_failed = true;
      return line;
    }
    chunk = next_;
  }
}

void TextSource::fit_kernels_to(const char* sample) {
  // Enough lines to tell the fields' lengths by, in a few microseconds.
  constexpr std::ptrdiff_t kSampleBytes = 64 * 1024;
  const char* const end = end_ - sample > kSampleBytes ? sample + kSampleBytes : end_;
  const Kernels& fitted =
      kernels_for_fields(*options_.kernels, sample, end, delimiter(), lowers_clock_for_avx512());
  options_.kernels = &fitted;
  drop_quotes_ = fitted.drop_quotes;
  index_.use(fitted.index_bytes, delimiter());
}

bool TextSource::rewind() {
  if (start_in_block_) {
    next_ = table_start_;
    return true;
  }
  return restart();
}

bool TextSource::restart() {
  std::FILE* const file = decoder_.file();
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  std::clearerr(file);
  start_reading(file);
  return refill() && pass_over_skipped_lines();
}

const char* TextSource::find_line_feed(const char* from, const char* to) const {
  const std::size_t found = index_.first_line_feed(offset(from), offset(to));
  return found == LineIndex::kNotFound ? to : block_ + found;
}

const char* TextSource::find_line_end(const char* from, const char* to) const {
  const char* const line_feed = find_line_feed(from, to);
  const std::size_t zero_byte = index_.first_zero_byte(offset(from), offset(line_feed));
  return zero_byte == LineIndex::kNotFound ? line_feed : block_ + zero_byte;
}

std::int64_t TextSource::field_ends(const char* from, const char* to) const {
  return index_.field_ends(offset(from), offset(to));
}

const char* TextSource::last_field_end(const char* from, const char* to) const {
  const std::size_t found = index_.last_field_end(offset(from), offset(to));
  return found == LineIndex::kNotFound ? to : block_ + found;
}

LineRun TextSource::take_lines(std::int64_t max_lines, std::size_t max_bytes) {
  for (;;) {
    char* const first = next_;
    if (first != end_ && ends_table(first)) return {Take::end_of_table, nullptr, nullptr, 0, {}};
    const std::size_t from = offset(first);
    const std::size_t text_end = offset(end_);
    const std::size_t limit = from + std::min(max_bytes, text_end - from);
    // The lines whose line feed comes before the limit, or the first line
    // when it is longer.
    std::size_t last_feed = index_.last_line_feed(from, limit);
    if (last_feed == LineIndex::kNotFound) last_feed = index_.first_line_feed(limit, text_end);
    std::size_t lines_end = from;
    std::int64_t count = 0;
    if (last_feed != LineIndex::kNotFound) {
      lines_end = last_feed + 1;
      count = index_.line_feeds(from, lines_end);
    }
    // The text's last line may end without one: it goes with the lines
    // before it when they reach it, or alone.
    if (text_ended_ && lines_end != text_end && (limit == text_end || count == 0)) {
      lines_end = text_end;
      ++count;
    }
    if (count > 0) {
      if (count > max_lines) {
        lines_end = index_.nth_line_feed(from, static_cast<std::size_t>(max_lines)) + 1;
        count = max_lines;
      }
      // A line that starts with a zero byte ends the table, and the run
      // before it.
      for (std::size_t zero = index_.first_zero_byte(from, lines_end); zero != LineIndex::kNotFound;
           zero = index_.first_zero_byte(zero + 1, lines_end)) {
        if (block_[zero - 1] == kLineFeed) {
          lines_end = zero;
          count = index_.line_feeds(from, lines_end);
          break;
        }
      }
      next_ = block_ + lines_end;
      return {Take::lines, first, next_, count, indexed()};
    }
    if (first == end_ && text_ended_) return {Take::end_of_table, nullptr, nullptr, 0, {}};
    if (first == block_ && end_ == block_limit()) return {Take::long_line, nullptr, nullptr, 0, {}};
    if (!refill()) return {Take::read_failed, nullptr, nullptr, 0, {}};
  }
}

}  // namespace zivuvi
