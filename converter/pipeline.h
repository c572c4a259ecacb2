// Chunks of whole lines, or pieces of a line too long for the block,
// converted on several threads at once and written in the order they were
// read. The chunks are a ring, allocated at the start:
// memory does not grow with the source, and since a chunk holds at most
// Tuning::chunk_values values (twice that for one wide line), not with the
// output either. The calling thread hands lines over and writes what the
// threads converted; it converts nothing here itself.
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

class Pipeline {
 public:
  // The system may refuse the ring's memory or a thread (a memory cap, a
  // process limit): the pipeline then runs on the threads that did start, and
  // has none when the ring could not be had; has_threads() tells.
  Pipeline(const Tuning& tuning, std::int32_t columns, const FieldRules& rules);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool has_threads() const { return !threads_.empty(); }

  // Lines a chunk takes for this tuning and width; 0 when a line is too wide
  // for a chunk and goes in pieces.
  static std::size_t chunk_lines(const Tuning& tuning, std::int32_t columns);

  bool takes_whole_lines() const { return takes_whole_lines_; }

  // Copies the lines into a free chunk for the threads to convert; when every
  // chunk is in use, first waits for the oldest and writes it into the sink.
  // False when a write failed.
  template <class Sink>
  bool hand_over(const LineRun& run, Sink& sink) {
    Chunk* chunk = free_chunk(sink);
    if (chunk == nullptr) return false;
    chunk->piece = false;
    copy_text(*chunk, run.first, run.last);
    return true;
  }

  // Values a chunk holds, at least one; a piece of a line never gives more.
  std::int32_t piece_values() const { return piece_values_; }

  // The same for a piece of a line too long for the block (line_converter.h,
  // convert_line_piece), of at most piece_values() bytes and values:
  // column_limit - column is at most piece_values().
  template <class Sink>
  bool hand_over_piece(const char* first, const char* last, std::int32_t column,
                       std::int32_t column_limit, bool line_ends, Sink& sink) {
    Chunk* chunk = free_chunk(sink);
    if (chunk == nullptr) return false;
    chunk->piece = true;
    chunk->column = column;
    chunk->column_limit = column_limit;
    chunk->line_ends = line_ends;
    copy_text(*chunk, first, last);
    return true;
  }

  // Waits for every chunk handed over and writes it, in order. False when a
  // write failed.
  template <class Sink>
  bool write_handed_over(Sink& sink) {
    while (written_ != handed_) {
      if (!write_oldest(sink)) return false;
    }
    return true;
  }

 private:
  struct Chunk {
    std::unique_ptr<char[]> text;
    std::unique_ptr<unsigned char[]> values;
    std::size_t text_size = 0;
    std::size_t values_size = 0;
    bool converted = false;
    // A piece of a line rather than whole lines: convert_line_piece's terms.
    bool piece = false;
    bool line_ends = false;
    std::int32_t column = 0;
    std::int32_t column_limit = 0;
  };

  // The next chunk to hand over, once it is free. Null when a write failed.
  template <class Sink>
  Chunk* free_chunk(Sink& sink) {
    if (handed_ - written_ == chunks_.size() && !write_oldest(sink)) return nullptr;
    return &chunks_[handed_ % chunks_.size()];
  }

  // Gives the chunk its text and to the threads.
  void copy_text(Chunk& chunk, const char* first, const char* last) {
    chunk.text_size = static_cast<std::size_t>(last - first);
    std::copy(first, last, chunk.text.get());
    chunk.converted = false;
    {
      const std::lock_guard lock(mutex_);
      ++handed_;
    }
    work_ready_.notify_one();
  }

  template <class Sink>
  bool write_oldest(Sink& sink) {
    Chunk& chunk = chunks_[written_ % chunks_.size()];
    {
      std::unique_lock lock(mutex_);
      work_done_.wait(lock, [&] { return chunk.converted; });
    }
    write_stored_values(sink, StoredValues{chunk.values.get(), chunk.values_size});
    ++written_;
    return !sink.failed;
  }

  // A converting thread: takes the chunks in turn until the pipeline stops.
  void work();

  const std::int32_t columns_;
  const FieldRules rules_;
  std::int32_t piece_values_ = 1;
  bool takes_whole_lines_ = true;
  std::vector<Chunk> chunks_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  // Counts of chunks: handed_ and taken_ are guarded by mutex_; written_ is
  // the calling thread's alone.
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
};

}  // namespace zivuvi
