// The source as text, read the same way on every platform: the file is opened
// in binary, carriage returns are dropped wherever they stand and a 0x1A byte
// ends the text. A UTF-8 byte-order mark is passed over; a source that starts
// with a UTF-16 byte-order mark (either byte order) is read as the text it
// encodes, in UTF-8, before any of these rules apply. The text is cut into
// runs of whole lines; a line that begins with a zero byte ends the table.
// Memory is one block, whatever the length of the source or of a line, or a
// ring of blocks while threads convert the lines taken (share_taken_text);
// each block has the bits of its line and field ends (line_index.h), which
// the threads read with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "code_paths.h"
#include "line_index.h"
#include "progress.h"
#include "quotes.h"
#include "text_decoder.h"

namespace zivuvi {

inline constexpr std::size_t kSourceBlockSize = kMaxIndexedBlockSize;

struct FirstLine {
  bool read_failed;
  std::int64_t length;      // up to its first zero byte, its line feed included; 0 for no text
  std::int64_t delimiters;  // up to its first zero byte
};

// How the text is cut before the table's rules apply.
struct TextOptions {
  // Lines passed over whole before the table's first line (--skip).
  std::int64_t skip_lines = 0;
  // A pair of double quotes around a field is dropped, and a delimiter
  // between them belongs to the field (--quotes): it stands for the point
  // when it is also the decimal separator, as in "1,5","2,25", and ends the
  // number otherwise. A line feed ends a line, in quotes or not.
  bool quotes = false;
  char decimal_separator = '.';
  const Kernels* kernels = &chosen_kernels();
  // The first line's scan may trade the kernels for those that suit the
  // lines after it (kernels_for_fields): left unset where a caller asked for
  // a code path.
  bool kernels_fit_fields = false;
};

enum class Take : std::uint8_t { lines, long_line, end_of_table, read_failed };

struct LineRun {
  Take what;
  const char* first;   // with Take::lines: whole lines, each ending in a line
  const char* last;    // feed, but for the last line of the text
  std::int64_t count;  // lines in [first, last)
  IndexedBlock text;   // the block they are in, with the bits of its ends
};

// Threads that still read lines taken from the source, where they were
// read. A ticket stands for all the text taken so far; wait_for(ticket)
// returns once none of the text taken before it is read any longer. The
// source keeps the tickets of its blocks: the ring is its own.
class TakenTextReaders {
 public:
  virtual std::uint64_t ticket() = 0;
  virtual void wait_for(std::uint64_t ticket) = 0;

 protected:
  ~TakenTextReaders() = default;
};

// The text in memory is [next(), end()): what the block holds and has not
// been taken yet. Readers take it with take_to, take_lines or a refill; only
// this class changes it.
class TextSource {
 public:
  // block_size is at most kSourceBlockSize; the index finds `delimiter`;
  // progress may be null.
  void start(std::FILE* file, std::size_t block_size, char delimiter,
             ProgressLine* progress = nullptr, TextOptions options = {});

  // The same on the lines of a part of the file (TextDecoder::start_part),
  // which starts with them: no lines are skipped and no first line read.
  // False when a read fails.
  bool start_part(std::FILE* file, std::int64_t begin, std::int64_t end, std::size_t block_size,
                  char delimiter, TextOptions options);

  // Whether the table ended before the text did: at a 0x1A byte, or at a
  // line that begins with a zero byte. Asked once take_lines gave the end.
  bool table_ended_early() const { return end_mark_seen_ || next_ != end_; }

  // Asked at every read; true fails it. Null: never.
  void stop_when(bool (*stop_requested)()) { stop_requested_ = stop_requested; }

  TextDecoder& decoder() { return decoder_; }
  char delimiter() const { return index_.delimiter(); }
  const TextOptions& options() const { return options_; }
  ProgressLine* progress() const { return progress_; }
  const char* next() const { return next_; }
  const char* end() const { return end_; }
  // The block the text is in, with the bits of its ends.
  IndexedBlock indexed() const { return {block_, index_.ends()}; }
  // End of file or 0x1A reached: nothing more is taken in.
  bool text_ended() const { return text_ended_; }

  // Takes the text up to `to`, in [next(), end()].
  void take_to(const char* to) { next_ = block_ + (to - block_); }

  // Moves the text not taken yet to the front of the block and reads behind
  // it until the block is full or the text has ended. False when a read
  // fails.
  bool refill();

  // Passes over the lines to skip, then scans the whole first line of the
  // table, however long, without taking it: it is read again as data after
  // rewind.
  FirstLine read_first_line();

  // Goes back to the table's first line. Returns false when the text has to
  // be read again from the file's start and cannot be: a first line that
  // left the block on a pipe.
  bool rewind();

  // Reads the text again from the file's start, up to the table's first
  // line.
  bool restart();

  // Takes whole lines from the front of the text: at least one and at most
  // max_lines, and no more once max_bytes are reached. Take::long_line: the
  // next line does not fit the block and has to be read in pieces
  // (line_converter.h). The run stays valid until the next call.
  LineRun take_lines(std::int64_t max_lines, std::size_t max_bytes);

  // The first line feed in [from, to), or to; the first line feed or zero
  // byte. [from, to) lies in [next(), end()].
  const char* find_line_feed(const char* from, const char* to) const;
  const char* find_line_end(const char* from, const char* to) const;

  // The field ends (delimiters and line feeds) in [from, to), and the last
  // one, or to. [from, to) lies in [next(), end()].
  std::int64_t field_ends(const char* from, const char* to) const;
  const char* last_field_end(const char* from, const char* to) const;

  // Puts the lines of the last run back in front of the text.
  void put_back(const LineRun& run) { take_to(run.first); }

  // From now on the text taken stays where it is until the readers are done
  // with it: a refill moves on through a ring of at least `blocks` blocks
  // rather than to the front of the one block. False when their memory
  // cannot be had.
  bool share_taken_text(std::size_t blocks, TakenTextReaders& readers);

  // The readers are gone: refills move the text to the front of the block
  // again.
  void stop_sharing_taken_text() { readers_ = nullptr; }

 private:
  // The text from the file's current position, with nothing in the block.
  void start_reading(std::FILE* file);
  // Takes the lines to skip; false when a read fails.
  bool pass_over_skipped_lines();
  // The kernels for the table whose lines after the first begin at `sample`.
  void fit_kernels_to(const char* sample);
  char* block_limit() { return block_ + block_size_; }
  std::size_t offset(const char* in_block) const {
    return static_cast<std::size_t>(in_block - block_);
  }
  // Where a refill puts the text not taken yet.
  char* block_for_text_left();
  std::size_t ring_blocks() const { return more_blocks_.size() + 1; }
  BlockEnds* ends_of_block(std::size_t in_ring) {
    return in_ring == 0 ? &first_ends_ : more_ends_[in_ring - 1].get();
  }

  TextDecoder decoder_;       // the file's bytes as UTF-8
  LineIndex index_;           // of the text in block_, its ends in first_ends_ or more_ends_
  ProgressLine* progress_;    // told of every read, however long the line being read
  bool (*stop_requested_)();  // may be null
  std::size_t block_size_;    // the part of block_ in use: tests shrink it to reach its edges
  TextOptions options_;
  char delimiter_in_quotes_;
  QuoteDropper drop_quotes_;
  bool text_ended_;
  bool end_mark_seen_;   // a 0x1A byte
  bool in_quotes_;       // at the end of the text read so far
  bool start_in_block_;  // the block still holds the table from its first line
  char* table_start_;    // where, while it does
  char* block_;          // the block the text is in: first_block_ or one of more_blocks_
  char* next_;           // first byte of text not taken yet
  char* end_;            // end of the text in block_
  TakenTextReaders* readers_ = nullptr;
  std::size_t block_index_ = 0;  // in the ring, first_block_ being 0
  // For each block of the ring, the readers' ticket when the text left it:
  // it is read into again once they are done with that.
  std::vector<std::uint64_t> tickets_when_left_;
  std::vector<std::unique_ptr<char[]>> more_blocks_;  // the ring after first_block_
  std::vector<std::unique_ptr<BlockEnds>> more_ends_;
  char first_block_[kSourceBlockSize];
  BlockEnds first_ends_;
};

}  // namespace zivuvi
