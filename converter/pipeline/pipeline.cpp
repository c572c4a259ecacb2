#include "pipeline.h"

#include <algorithm>
#include <exception>
#include <new>

namespace zivuvi {

Pipeline::Pipeline(const Tuning& tuning, std::int32_t columns, const FieldRules& rules,
                   ValuesOutlet outlet, TextSource& source, DroppedData* dropped)
    : source_(source), columns_(columns), rules_(rules), outlet_(outlet), dropped_(dropped) {
  takes_whole_lines_ = chunk_lines(tuning, columns) > 0;
  const std::size_t values = takes_whole_lines_
                                 ? chunk_lines(tuning, columns) * static_cast<std::size_t>(columns)
                                 : tuning.chunk_values;
  const std::size_t values_bytes = values * kValueSize;
  // A piece's text lies in one block.
  piece_values_ = static_cast<std::int32_t>(std::max<std::size_t>(
      1, std::min({values, tuning.block_size, static_cast<std::size_t>(INT32_MAX)})));
  // Blocks enough for the text of every chunk in the ring, the one being
  // cut and the one being read into: the ring of chunks, not of blocks, is
  // what the cutting thread waits for.
  const std::size_t chunks = 2 * std::size_t{tuning.threads};
  const std::size_t blocks = chunks * tuning.chunk_size / tuning.block_size + 2;
  if (!source.share_taken_text(blocks, *this)) return;
  try {
    chunks_.resize(chunks);
    for (Chunk& chunk : chunks_)
      chunk.values.reset(new unsigned char[values_bytes]);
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

Pipeline::~Pipeline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
  source_.stop_sharing_taken_text();
}

// A line of more values than a chunk holds goes alone into one, up to
// twice as many, so that memory stays bounded by the tuning. Wider lines go
// in pieces.
std::size_t Pipeline::chunk_lines(const Tuning& tuning, std::int32_t columns) {
  const auto values = static_cast<std::size_t>(columns);
  if (values <= tuning.chunk_values) return tuning.chunk_values / values;
  return values <= 2 * tuning.chunk_values ? 1 : 0;
}

bool Pipeline::hand_over(const LineRun& run, std::int64_t line) {
  Chunk* chunk = free_chunk();
  if (chunk == nullptr) return false;
  chunk->piece = false;
  chunk->line = line;
  hand_over_text(*chunk, run.text, run.first, run.last);
  return true;
}

bool Pipeline::hand_over_piece(IndexedBlock text, const char* first, const char* last,
                               std::int32_t column, std::int32_t column_limit, bool line_ends,
                               std::int64_t line) {
  Chunk* chunk = free_chunk();
  if (chunk == nullptr) return false;
  chunk->piece = true;
  chunk->line = line;
  chunk->column = column;
  chunk->column_limit = column_limit;
  chunk->line_ends = line_ends;
  hand_over_text(*chunk, text, first, last);
  return true;
}

bool Pipeline::write_handed_over() {
  std::unique_lock lock(mutex_);
  help_until(lock, [&] { return written_ == handed_; });
  return !write_failed_;
}

Pipeline::Chunk* Pipeline::free_chunk() {
  std::unique_lock lock(mutex_);
  help_until(lock, [&] { return write_failed_ || handed_ - written_ < chunks_.size(); });
  return write_failed_ ? nullptr : &chunks_[handed_ % chunks_.size()];
}

void Pipeline::hand_over_text(Chunk& chunk, IndexedBlock text, const char* first,
                              const char* last) {
  chunk.text = text;
  chunk.first = first;
  chunk.last = last;
  {
    const std::lock_guard lock(mutex_);
    ++handed_;
  }
  work_ready_.notify_one();
}

std::uint64_t Pipeline::ticket() {
  const std::lock_guard lock(mutex_);
  return handed_;
}

void Pipeline::wait_for(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // Written, not only converted: the written ones are the first so many. A
  // failed write still counts the rest as written.
  help_until(lock, [&] { return written_ >= ticket; });
}

void Pipeline::write_in_order(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (written_ != handed_) {
    Chunk& chunk = chunks_[written_ % chunks_.size()];
    if (!chunk.converted) break;
    // After a failed write the rest is only counted, so that no one waits
    // for it.
    const bool write = !write_failed_;
    lock.unlock();
    const bool written =
        !write || outlet_.write(outlet_.sink, StoredValues{chunk.values.get(), chunk.values_size});
    // In turn, as the values: the first place dropped is the table's first.
    if (dropped_ != nullptr) dropped_->add(chunk.dropped);
    lock.lock();
    write_failed_ = write_failed_ || !written;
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
  Chunk& chunk = chunks_[taken_++ % chunks_.size()];
  lock.unlock();
  StoredValues values{chunk.values.get(), 0};
  chunk.dropped = DroppedData{};
  const LinePlace place{dropped_ != nullptr ? &chunk.dropped : nullptr, chunk.line};
  if (chunk.piece) {
    convert_line_piece(chunk.text, chunk.first, chunk.last, chunk.column, chunk.column_limit,
                       chunk.line_ends, rules_, values, place);
  } else {
    convert_lines(chunk.text, chunk.first, chunk.last, columns_, rules_, values, place);
  }
  chunk.values_size = values.size;
  lock.lock();
  chunk.converted = true;
  // Whoever finds the turn free writes; the others go on converting.
  if (!writing_) write_in_order(lock);
}

}  // namespace zivuvi
