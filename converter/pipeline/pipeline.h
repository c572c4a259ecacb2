// Chunks of whole lines, or pieces of a line too long for the block,
// converted on several threads at once and written in the order they were
// read. The threads read the text where the source read it: the source moves
// on through a ring of blocks and does not refill one until the chunks taken
// from it are converted and written. The chunks' values are a ring too, allocated at the
// start: memory does not grow with the source, and since a chunk holds at
// most Tuning::chunk_values values (twice that for one wide line), not with
// the output either. The calling thread cuts the text and hands it over; the
// converting threads also write, in turn and in order, so that the cutting
// thread, which every chunk waits for, has as little to do as it can. When
// the ring is full, or at the end, the cutting thread converts chunks itself
// rather than wait: it is one of Tuning::threads, and one fewer thread is
// started, so that no core is shared by a thread that cuts and one that
// converts.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "conversion.h"
#include "line_converter.h"
#include "octave_writer.h"
#include "text_source.h"

namespace zivuvi {

// Where the converted values go, in order: a sink of any type with
// write_stored_values and a failed flag. Only one thread at a time writes.
struct ValuesOutlet {
  void* sink;
  bool (*write)(void* sink, const StoredValues& values);  // false once a write failed

  template <class Sink>
  static ValuesOutlet of(Sink& sink) {
    return {&sink, [](void* erased, const StoredValues& values) {
              Sink& typed = *static_cast<Sink*>(erased);
              write_stored_values(typed, values);
              return !typed.failed;
            }};
  }
};

class Pipeline final : private TakenTextReaders {
 public:
  // The system may refuse the rings' memory or a thread (a memory cap, a
  // process limit): the pipeline then runs on the threads that did start, and
  // has none when the rings could not be had; has_threads() tells. Until
  // write_handed_over returns, the outlet's sink is the pipeline's; while the
  // pipeline lives, the source shares its taken text with it.
  // What the lines drop is added to `dropped`, when not null, in table order.
  Pipeline(const Tuning& tuning, std::int32_t columns, const FieldRules& rules, ValuesOutlet outlet,
           TextSource& source, DroppedData* dropped = nullptr);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool has_threads() const { return !threads_.empty(); }

  // Lines a chunk takes for this tuning and width; 0 when a line is too wide
  // for a chunk and goes in pieces.
  static std::size_t chunk_lines(const Tuning& tuning, std::int32_t columns);

  bool takes_whole_lines() const { return takes_whole_lines_; }

  // Hands the lines, which stay where the source has them, to the threads to
  // convert and write, once a chunk is free; `line` is the first one's in the
  // table. False when a write failed.
  bool hand_over(const LineRun& run, std::int64_t line = 0);

  // Values a chunk holds, at least one; a piece of a line never gives more.
  std::int32_t piece_values() const { return piece_values_; }

  // The same for a piece of a line too long for the block (line_converter.h,
  // convert_line_piece), of at most piece_values() bytes and values:
  // column_limit - column is at most piece_values().
  bool hand_over_piece(IndexedBlock text, const char* first, const char* last, std::int32_t column,
                       std::int32_t column_limit, bool line_ends, std::int64_t line = 0);

  // Waits until every chunk handed over is written; the sink is then the
  // caller's again. False when a write failed.
  bool write_handed_over();

 private:
  struct Chunk {
    IndexedBlock text{};  // one of the source's blocks, which holds the chunk's text
    const char* first = nullptr;
    const char* last = nullptr;
    std::unique_ptr<unsigned char[]> values;
    std::size_t values_size = 0;
    bool converted = false;
    // A piece of a line rather than whole lines: convert_line_piece's terms.
    bool piece = false;
    bool line_ends = false;
    std::int32_t column = 0;
    std::int32_t column_limit = 0;
    std::int64_t line = 0;  // in the table, of the first line
    DroppedData dropped;
  };

  // The next chunk to hand over, once it is free. Null when a write failed.
  Chunk* free_chunk();

  // Gives the chunk its text and to the threads.
  void hand_over_text(Chunk& chunk, IndexedBlock text, const char* first, const char* last);

  // For the source, whose blocks hold the chunks' text: a ticket is a count
  // of chunks handed over, and the calling thread helps until so many are
  // written.
  std::uint64_t ticket() override;
  void wait_for(std::uint64_t ticket) override;

  // Writes the converted chunks in order, as far as they are converted.
  // Called with the lock held, by one thread at a time.
  void write_in_order(std::unique_lock<std::mutex>& lock);

  // A converting thread: takes the chunks in turn until the pipeline stops.
  void work();

  // Converts the next chunk that no thread has taken, then writes in turn
  // if the turn is free. Called with the lock held.
  void convert_next(std::unique_lock<std::mutex>& lock);

  // The calling thread's wait, with the lock held, until `done`: rather than
  // wait for a converting thread, it converts the chunks none has taken, so
  // that it shares the cores instead of taking one from them.
  template <class Done>
  void help_until(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      if (taken_ != handed_) {
        convert_next(lock);
      } else {
        chunk_written_.wait(lock);
      }
    }
  }

  TextSource& source_;
  const std::int32_t columns_;
  const FieldRules rules_;
  const ValuesOutlet outlet_;
  DroppedData* const dropped_;  // added to as the chunks are written
  std::int32_t piece_values_ = 1;
  bool takes_whole_lines_ = true;
  std::vector<Chunk> chunks_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_written_;
  // Counts of chunks and the writing turn, guarded by mutex_.
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
  bool writing_ = false;
  bool write_failed_ = false;
  bool stopping_ = false;
};

}  // namespace zivuvi
