#include "text_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "find.h"

namespace zivuvi {
namespace {

constexpr char kEndOfText = 0x1A;

char* block_limit(TextSource& source) {
  return source.block + source.block_size;
}

// Returns the new end of [first, last) once its carriage returns are gone.
char* drop_carriage_returns(char* first, char* last) {
  char* out = find_or_end(first, last, '\r');
  char* in = out;
  while (in != last) {
    ++in;  // past the carriage return
    char* next_return = find_or_end(in, last, '\r');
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
  while (last_feed != first && last_feed[-1] != '\n')
    --last_feed;
  if (last_feed == first || find_or_end(first, last_feed, '\0') != last_feed) return nullptr;
  const std::int64_t lines = count_bytes(first, last_feed, '\n');
  if (lines > max_lines) return nullptr;
  count = lines;
  return last_feed;
}

// The text from the file's current position, with nothing in the block.
void start_reading(TextSource& source, std::FILE* file) {
  source.decoder.start(file);
  source.text_ended = false;
  source.start_in_block = true;
  source.next = source.end = source.block;
}

}  // namespace

void start_text(TextSource& source, std::FILE* file, std::size_t block_size,
                ProgressLine* progress) {
  source.progress = progress;
  source.stop_requested = nullptr;
  source.block_size = block_size;
  start_reading(source, file);
}

bool refill_text(TextSource& source) {
  if (source.stop_requested != nullptr && source.stop_requested()) return false;
  const auto unread = static_cast<std::size_t>(source.end - source.next);
  if (source.next != source.block) {
    std::memmove(source.block, source.next, unread);
    source.start_in_block = false;
  }
  source.next = source.block;
  source.end = source.block + unread;
  while (!source.text_ended && source.end != block_limit(source)) {
    const auto wanted = static_cast<std::size_t>(block_limit(source) - source.end);
    std::size_t got;
    if (!source.decoder.read(source.end, wanted, got)) return false;
    if (got < wanted) source.text_ended = true;
    char* fresh_end = source.end + got;
    char* end_of_text = find_or_end(source.end, fresh_end, kEndOfText);
    if (end_of_text != fresh_end) {
      source.text_ended = true;
      fresh_end = end_of_text;
    }
    source.end = drop_carriage_returns(source.end, fresh_end);
  }
  if (!source.text_ended && source.decoder.nothing_left()) source.text_ended = true;
  if (source.progress != nullptr) source.progress->update(source.decoder.bytes_read());
  return true;
}

FirstLine read_first_line(TextSource& source, char delimiter) {
  FirstLine line{};
  if (!refill_text(source)) {
    line.read_failed = true;
    return line;
  }
  // The scan leaves source.next alone, so that a first line which fits the
  // block is read again from there, even from a pipe.
  char* chunk = source.next;
  for (;;) {
    char* zero = find_or_end(chunk, source.end, '\0');
    char* line_feed = find_or_end(chunk, zero, '\n');
    line.delimiters += std::count(chunk, line_feed, delimiter);
    if (line_feed != zero) {
      line.length += line_feed + 1 - chunk;
      return line;
    }
    line.length += zero - chunk;
    if (zero != source.end || source.text_ended) return line;
    source.start_in_block = false;
    source.next = source.end;
    if (!refill_text(source)) {
      line.read_failed = true;
      return line;
    }
    chunk = source.next;
  }
}

bool rewind_text(TextSource& source) {
  if (source.start_in_block) {
    source.next = source.block;
    return true;
  }
  return restart_text(source);
}

bool restart_text(TextSource& source) {
  std::FILE* const file = source.decoder.file();
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  std::clearerr(file);
  start_reading(source, file);
  return refill_text(source);
}

LineRun take_lines(TextSource& source, std::int64_t max_lines, std::size_t max_bytes) {
  for (;;) {
    char* const first = source.next;
    char* const byte_limit =
        first + std::min(max_bytes, static_cast<std::size_t>(source.end - first));
    std::int64_t count = 0;
    // A search for each line costs more than a count of every byte only when
    // lines are short, as in a table of one or two columns.
    constexpr std::ptrdiff_t kShortLine = 48;
    if (find_or_end(first, std::min(byte_limit, first + kShortLine), '\n') - first < kShortLine) {
      if (char* lines_end = whole_lines_at_once(first, byte_limit, max_lines, count)) {
        source.next = lines_end;
        return {Take::lines, first, lines_end, count};
      }
    }
    char* line = first;
    bool table_ended = false;
    while (count < max_lines && line != source.end && (count == 0 || line < byte_limit)) {
      if (*line == '\0') {
        table_ended = true;
        break;
      }
      char* line_feed = find_or_end(line, source.end, '\n');
      if (line_feed == source.end && !source.text_ended) break;
      line = line_feed == source.end ? source.end : line_feed + 1;
      ++count;
    }
    if (count > 0) {
      source.next = line;
      return {Take::lines, first, line, count};
    }
    if (table_ended || (first == source.end && source.text_ended)) {
      return {Take::end_of_table, nullptr, nullptr, 0};
    }
    if (first == source.block && source.end == block_limit(source)) {
      return {Take::long_line, nullptr, nullptr, 0};
    }
    if (!refill_text(source)) return {Take::read_failed, nullptr, nullptr, 0};
  }
}

}  // namespace zivuvi
