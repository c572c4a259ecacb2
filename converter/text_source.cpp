#include "text_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "byte_count.h"
#include "find.h"
#include "line_rules.h"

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

// The whole lines in [first, limit), found with one search back for the last
// line feed and one count rather than a search for each line: when there is
// one, no zero byte (a line that starts with one ends the table) and at most
// max_lines lines. Returns their end and sets count, or returns nullptr to
// take them one by one.
char* whole_lines_at_once(char* first, char* limit, std::int64_t max_lines, std::int64_t& count) {
  char* last_feed = limit;
  while (last_feed != first && last_feed[-1] != kLineFeed)
    --last_feed;
  if (last_feed == first || find_or_end(first, last_feed, kLineCut) != last_feed) return nullptr;
  const std::int64_t lines = count_bytes(first, last_feed, kLineFeed);
  if (lines > max_lines) return nullptr;
  count = lines;
  return last_feed;
}

}  // namespace

void TextSource::start_reading(std::FILE* file) {
  decoder_.start(file);
  text_ended_ = false;
  start_in_block_ = true;
  next_ = end_ = block_;
}

void TextSource::start(std::FILE* file, std::size_t block_size, ProgressLine* progress) {
  progress_ = progress;
  stop_requested_ = nullptr;
  block_size_ = block_size;
  block_ = first_block_;
  start_reading(file);
}

bool TextSource::share_taken_text(std::size_t blocks, TakenTextReaders readers) {
  // Blocks of an earlier sharing stay: the text may be in one of them.
  try {
    while (ring_blocks() < blocks) {
      std::unique_ptr<char[]> block(new char[block_size_]);
      more_blocks_.push_back(std::move(block));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  readers_ = readers;
  return true;
}

char* TextSource::block_for_text_left() {
  if (readers_.blocks_changed == nullptr) return block_;
  const std::size_t left = block_index_;
  block_index_ = (block_index_ + 1) % ring_blocks();
  readers_.blocks_changed(readers_.owner, left, block_index_);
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
  }
  next_ = block_;
  end_ = block_ + unread;
  while (!text_ended_ && end_ != block_limit()) {
    const auto wanted = static_cast<std::size_t>(block_limit() - end_);
    std::size_t got;
    if (!decoder_.read(end_, wanted, got)) return false;
    if (got < wanted) text_ended_ = true;
    char* fresh_end = end_ + got;
    char* end_of_text = find_or_end(end_, fresh_end, kEndOfText);
    if (end_of_text != fresh_end) {
      text_ended_ = true;
      fresh_end = end_of_text;
    }
    end_ = drop_carriage_returns(end_, fresh_end);
  }
  if (!text_ended_ && decoder_.nothing_left()) text_ended_ = true;
  if (progress_ != nullptr) progress_->update(decoder_.bytes_read());
  return true;
}

FirstLine TextSource::read_first_line(char delimiter) {
  FirstLine line{};
  if (!refill()) {
    line.read_failed = true;
    return line;
  }
  // The scan leaves next_ alone, so that a first line which fits the
  // block is read again from there, even from a pipe.
  char* chunk = next_;
  for (;;) {
    char* const line_end = find_line_end(chunk, end_);
    line.delimiters += std::count(chunk, line_end, delimiter);
    if (line_end != end_ && *line_end == kLineFeed) {
      line.length += line_end + 1 - chunk;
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

bool TextSource::rewind() {
  if (start_in_block_) {
    next_ = block_;
    return true;
  }
  return restart();
}

bool TextSource::restart() {
  std::FILE* const file = decoder_.file();
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  std::clearerr(file);
  start_reading(file);
  return refill();
}

LineRun TextSource::take_lines(std::int64_t max_lines, std::size_t max_bytes) {
  for (;;) {
    char* const first = next_;
    char* const byte_limit = first + std::min(max_bytes, static_cast<std::size_t>(end_ - first));
    std::int64_t count = 0;
    const std::ptrdiff_t short_line = longest_line_to_count();
    if (find_or_end(first, std::min(byte_limit, first + short_line), kLineFeed) - first <
        short_line) {
      if (char* lines_end = whole_lines_at_once(first, byte_limit, max_lines, count)) {
        next_ = lines_end;
        return {Take::lines, first, lines_end, count};
      }
    }
    char* line = first;
    bool table_ended = false;
    while (count < max_lines && line != end_ && (count == 0 || line < byte_limit)) {
      if (ends_table(line)) {
        table_ended = true;
        break;
      }
      char* line_feed = find_or_end(line, end_, kLineFeed);
      if (line_feed == end_ && !text_ended_) break;
      line = line_feed == end_ ? end_ : line_feed + 1;
      ++count;
    }
    if (count > 0) {
      next_ = line;
      return {Take::lines, first, line, count};
    }
    if (table_ended || (first == end_ && text_ended_)) {
      return {Take::end_of_table, nullptr, nullptr, 0};
    }
    if (first == block_ && end_ == block_limit()) {
      return {Take::long_line, nullptr, nullptr, 0};
    }
    if (!refill()) return {Take::read_failed, nullptr, nullptr, 0};
  }
}

}  // namespace zivuvi
