/*
 * Converts text to stored values on several threads and writes them in input order. The chunks
 * form a ring, indexed by the growing counts handed_, taken_ and written_ modulo its size, with
 * written_ <= taken_ <= handed_. The calling thread fills a free chunk and raises handed_, a
 * thread takes and converts it, and a thread that finishes while no one is writing passes the
 * converted chunks to the outlet. mutex_ guards the counts and flags, while text and values are
 * worked on outside it.
 */
#include "pipeline.h"

#include <algorithm>
#include <exception>
#include <new>

namespace zivuvi {

Pipeline::Pipeline(const Tuning& tuning, std::int32_t columns, const FieldRules& rules,
                   ValuesOutlet outlet)
    : columns_(columns), rules_(rules), outlet_(outlet) {
  takes_whole_lines_ = chunk_lines(tuning, columns) > 0;
  const std::size_t values = takes_whole_lines_
                                 ? chunk_lines(tuning, columns) * static_cast<std::size_t>(columns)
                                 : tuning.chunk_values;
  const std::size_t values_bytes = values * kValueSize;
  // A piece's text is copied into the chunk too.
  piece_values_ = static_cast<std::int32_t>(std::max<std::size_t>(
      1, std::min({values, tuning.block_size, static_cast<std::size_t>(INT32_MAX)})));
  try {
    chunks_.resize(2 * std::size_t{tuning.threads});
    for (Chunk& chunk : chunks_) {
      chunk.text.reset(new char[tuning.block_size]);
      chunk.values.reset(new unsigned char[values_bytes]);
    }
    threads_.reserve(tuning.threads);
  } catch (const std::bad_alloc&) {
    return;
  }
  // The calling thread converts too, when it has nothing to cut.
  const unsigned wanted = std::min(tuning.threads - 1, tuning.startable_threads);
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      break;
    }
  }
}

// Chunks not yet taken are dropped, so a complete output needs write_handed_over first.
Pipeline::~Pipeline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

// A line of more values than a chunk holds goes alone into one, up to
// twice as many, so that memory stays bounded by the tuning. Wider lines go
// in pieces.
std::size_t Pipeline::chunk_lines(const Tuning& tuning, std::int32_t columns) {
  const auto values = static_cast<std::size_t>(columns);
  // With chunk_values 1000, 300 columns give 3 lines, 1500 give 1 and 2500 give 0, which means
  // pieces. columns must not be 0, as it divides.
  if (values <= tuning.chunk_values) return tuning.chunk_values / values;
  return values <= 2 * tuning.chunk_values ? 1 : 0;
}

bool Pipeline::hand_over(const LineRun& run) {
  Chunk* chunk = free_chunk();
  if (chunk == nullptr) return false;
  chunk->piece = false;
  copy_text(*chunk, run.first, run.last);
  return true;
}

bool Pipeline::hand_over_piece(const char* first, const char* last, std::int32_t column,
                               std::int32_t column_limit, bool line_ends) {
  Chunk* chunk = free_chunk();
  if (chunk == nullptr) return false;
  chunk->piece = true;
  chunk->column = column;
  chunk->column_limit = column_limit;
  chunk->line_ends = line_ends;
  copy_text(*chunk, first, last);
  return true;
}

bool Pipeline::write_handed_over() {
  std::unique_lock lock(mutex_);
  help_until(lock, [&] { return written_ == handed_; });
  return !write_failed_;
}

Pipeline::Chunk* Pipeline::free_chunk() {
  std::unique_lock lock(mutex_);
  // With 8 chunks, handed_ 11 and written_ 3 mean a full ring; once written_ is 4, slot 11 % 8 = 3
  // is free.
  help_until(lock, [&] { return write_failed_ || handed_ - written_ < chunks_.size(); });
  return write_failed_ ? nullptr : &chunks_[handed_ % chunks_.size()];
}

void Pipeline::copy_text(Chunk& chunk, const char* first, const char* last) {
  chunk.text_size = static_cast<std::size_t>(last - first);
  std::copy(first, last, chunk.text.get());
  {
    // The count is what shows the chunk to the threads, so its fields and text must be complete
    // before it rises.
    const std::lock_guard lock(mutex_);
    ++handed_;
  }
  work_ready_.notify_one();
}

void Pipeline::write_in_order(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (written_ != handed_) {
    Chunk& chunk = chunks_[written_ % chunks_.size()];
    // If chunk 5 is converted before chunk 4, it stays here until the thread that finishes 4
    // writes both.
    if (!chunk.converted) break;
    // After a failed write the rest is only counted, so that no one waits
    // for it.
    const bool write = !write_failed_;
    // Others convert during the write; writing_ keeps a second writer out, and written_, not yet
    // raised, keeps the slot from being refilled.
    lock.unlock();
    const bool written =
        !write || outlet_.write(outlet_.sink, StoredValues{chunk.values.get(), chunk.values_size});
    lock.lock();
    write_failed_ = write_failed_ || !written;
    // Cleared before written_ frees the slot, or the next text in it would pass for converted.
    chunk.converted = false;
    ++written_;
    chunk_written_.notify_all();
  }
  writing_ = false;
}

void Pipeline::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || taken_ != handed_; });
    if (stopping_) return;
    convert_next(lock);
  }
}

void Pipeline::convert_next(std::unique_lock<std::mutex>& lock) {
  // Needs the lock held and taken_ != handed_; raising the count under the lock gives the chunk to
  // this thread alone.
  Chunk& chunk = chunks_[taken_++ % chunks_.size()];
  lock.unlock();
  StoredValues values{chunk.values.get(), 0};
  const char* const text = chunk.text.get();
  if (chunk.piece) {
    convert_line_piece(text, text + chunk.text_size, chunk.column, chunk.column_limit,
                       chunk.line_ends, rules_, values);
  } else {
    convert_lines(text, text + chunk.text_size, columns_, rules_, values);
  }
  chunk.values_size = values.size;
  lock.lock();
  chunk.converted = true;
  // Whoever finds the turn free writes; the others go on converting.
  if (!writing_) write_in_order(lock);
}

}  // namespace zivuvi
