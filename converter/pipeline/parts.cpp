#include "parts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "line_steps.h"
#include "octave_writer.h"
#include "platform.h"
#include "table.h"
#include "transpose.h"

namespace zivuvi {
namespace {

class Parts;

// The values of all threads' buffers, at most: a buffer holds a part's.
constexpr std::size_t kValuesBudget = 2 * 1024 * 1024;
// With lines as rows, whose runs a column are a buffer's lines long: the
// longer the runs, the fewer the writes.
constexpr std::size_t kRowsValuesBudget = 4 * 1024 * 1024;
// The blocks of text all threads read their parts into, at most: on many
// threads each reads less at a time.
constexpr std::size_t kTextBudget = 8 * 1024 * 1024;
constexpr std::size_t kSmallestPartBlock = 64 * 1024;
// Bands a buffer's lines are gathered for at a time: each line's pieces of
// them, a cache line or two for bands of a column, are read together.
constexpr std::int64_t kBandsAtATime = 8;
// How far ahead the gathering of bands asks for a line's values.
constexpr std::int64_t kLinesAhead = 8;
// With lines as rows, the lines a buffer holds, so that each column's run of
// them is a write of 32 KiB, and at least, runs of 8 KiB: shorter runs cost
// more in calls than the temporary file does, which a wider table than the
// budget allows that for goes through.
constexpr std::size_t kLinesARun = 4096;
constexpr std::size_t kFewestLinesARun = 1024;

// The whole lines the text holds in memory, which it keeps: how many, and
// their bytes; none where its next line is longer than the block.
struct LinesInMemory {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

LinesInMemory lines_in_memory(TextSource& text) {
  const LineRun run = text.take_lines(INT64_MAX, SIZE_MAX);
  if (run.what != Take::lines) return {};
  text.put_back(run);
  return {run.count, run.last - run.first};
}

// Each thread's two slots.
std::size_t buffers(const Tuning& tuning) {
  return 2 * std::size_t{tuning.threads};
}

// A part's values, gathered until they fill the buffer or the part ends and
// then written at their place, which is known once the parts before are
// counted: the first write waits for that.
struct PlacedValues {
  Parts* parts;
  std::size_t part;
  unsigned char* buffer;
  unsigned char* columns_buffer;  // the buffer's values column by column (lines as rows)
  std::size_t capacity;           // bytes, of each buffer
  std::size_t buffered = 0;
  std::int64_t first_line = -1;    // in the table, of the part's first line; -1 until known
  std::int64_t values_before = 0;  // the part's, written before the buffer's
  bool failed = false;             // a write failed, or the table ended in a part before
  bool table_ended = false;        // before this part: its values are not the table's
  bool source_changed = false;     // more lines than were counted
  int error_number = 0;
};

void write_placed_values(PlacedValues& values);

inline void append_value(PlacedValues& values, double value) {
  if (values.buffered > values.capacity - kValueSize) write_placed_values(values);
  store_value(values.buffer + values.buffered, value);
  values.buffered += kValueSize;
}

inline unsigned char* room_for_values(PlacedValues& values, std::size_t count) {
  if (values.buffered > values.capacity - count * kValueSize) write_placed_values(values);
  return values.buffer + values.buffered;
}

inline void appended_values(PlacedValues& values, std::size_t count) {
  values.buffered += count * kValueSize;
}

// A buffer of a part's values, which may wait there, converted, until the
// parts before it are counted: its thread goes on with the next part in
// its other slot rather than wait.
struct Slot {
  unsigned char* values = nullptr;
  bool busy = false;  // holds values not written yet; guarded by Parts::mutex_
};

// What a thread needs for a part: its own text and values, in one piece of
// memory (large enough for huge pages: fewer faults).
struct PartWorker {
  PartWorker() = default;
  PartWorker(const PartWorker&) = delete;
  PartWorker& operator=(const PartWorker&) = delete;
  ~PartWorker() {
    if (text != nullptr) text->~TextSource();
  }

  LargeArray<unsigned char> memory;
  TextSource* text = nullptr;
  Slot slots[2];
  unsigned char* columns = nullptr;  // with lines as rows: a write's runs
};

struct PartResult {
  Failure failure = Failure::none;
  int error_number = 0;
  std::int64_t lines = 0;
  bool table_ended = false;  // in this part, before its text did
  DroppedData dropped;
};

// A part converted before the parts ahead of it were counted.
struct WaitingPart {
  bool waiting = false;
  std::size_t part = 0;
  PartResult result;
  PlacedValues values{};
  Slot* slot = nullptr;
};

class Parts {
 public:
  Parts(TextSource& first, const PartsTable& table, const Tuning& tuning)
      : first_(first),
        table_(table),
        tuning_(tuning),
        band_(table.lines_as_rows ? 1 : table.band_columns),
        group_(table.lines_as_rows ? table.lines : table.band_lines) {
    std::size_t values = tuning.part_values;
    // Lines as rows write a buffer as a run a column: enough lines for runs
    // of some size, as far as memory goes.
    std::size_t budget = kValuesBudget;
    if (table.lines_as_rows) {
      values = std::max(values, kLinesARun * static_cast<std::size_t>(table.columns));
      budget = kRowsValuesBudget;
    }
    // Bands take runs of a buffer's lines: as many lines as memory allows.
    if (table.band_columns > 0) values = budget;
    values = std::min(values, budget / buffers(tuning));
    // Counting keeps no values: parts of the usual size, buffers that stay
    // empty.
    if (table.count_only) values = 0;
    value_capacity_ = std::max<std::size_t>(values, kLineKernelValues) * kValueSize;
    const std::size_t filling =
        table.count_only ? SIZE_MAX : bytes_filling(value_capacity_ / kValueSize * 3 / 4);
    // Lines as rows written at their places take parts that fill the
    // buffer: their runs are the part's lines. Lines longer than the first
    // block tell nothing of that: the usual parts then.
    const std::size_t most =
        table.lines_as_rows && filling != SIZE_MAX ? tuning.rows_part_size : tuning.part_size;
    part_size_ = static_cast<std::int64_t>(std::max<std::size_t>(1, std::min(most, filling)));
    second_begin_ = first.decoder().offset();
    const std::int64_t size = file_size(first.decoder().file());
    count_ =
        table.by_position
            ? 1 + static_cast<std::size_t>((size - second_begin_ + part_size_ - 1) / part_size_)
            : 1;
    row_bytes_ = static_cast<std::int64_t>(table.columns) * static_cast<std::int64_t>(kValueSize);
    block_size_ =
        std::min(tuning.block_size, std::max(kSmallestPartBlock, kTextBudget / tuning.threads));
  }

  std::FILE* destination() const { return table_.destination; }

  bool make_worker(PartWorker& worker) const {
    // The values first: they are a whole number of values, which keeps the
    // source's alignment after them.
    static_assert(alignof(TextSource) <= kValueSize);
    const std::size_t runs = band_ > 0 ? runs_capacity() : 0;
    worker.memory =
        make_large_array<unsigned char>(2 * value_capacity_ + runs + sizeof(TextSource));
    if (worker.memory == nullptr) return false;
    unsigned char* next = worker.memory.get();
    for (Slot& slot : worker.slots) {
      slot.values = next;
      next += value_capacity_;
    }
    if (band_ > 0) {
      worker.columns = next;
      next += runs;
    }
    worker.text = new (next) TextSource;
    return true;
  }

  // The calling thread's worker is made first: without it nothing starts.
  Failure run(DroppedData* dropped, std::int64_t& lines, int& error_number, bool& started) {
    PartWorker own;
    started = make_worker(own);
    if (!started) return Failure::none;
    // The first part ends where the first block does, unless it is the only one.
    if (count_ > 1) first_.decoder().end_with_line_before(second_begin_);
    std::vector<std::thread> threads;
    try {
      waiting_.resize(2 * std::size_t{tuning_.threads});
      threads.reserve(tuning_.threads - 1);
      const unsigned wanted = std::min(tuning_.threads - 1, tuning_.startable_threads);
      for (unsigned i = 0; i < wanted; ++i)
        threads.emplace_back([this] { work_alone(); });
    } catch (const std::exception&) {
      // Fewer threads take the same parts; without the table of waiting
      // parts, each part waits for its turn.
    }
    // The threads that convert start after the count.
    if (!table_.count_only) tuning_.threads_started();
    PlacedValues values{};
    PartResult result = convert_part(first_, 0, own, own.slots[0], values);
    finish_part(0, std::move(result), values, own);
    work(own);
    for (std::thread& thread : threads)
      thread.join();
    if (dropped != nullptr) dropped->add(dropped_);
    lines = lines_before_;
    // A source that changed since its lines were counted.
    if (failure_ == Failure::none && table_.lines_as_rows && lines != table_.lines)
      failure_ = Failure::cannot_read_source;
    error_number = error_number_;
    return failure_;
  }

  // The table's line where the part starts; -1 when the table ended or
  // failed before it.
  std::int64_t wait_for_start(std::size_t part) {
    std::unique_lock lock(mutex_);
    part_counted_.wait(lock, [&] { return published_ == part || stopped_; });
    return stopped_ ? -1 : lines_before_;
  }

  // Writes the buffer at its place. False when a write fails. One thread
  // writes at a time: the file's lock lets one write in anyway, and a
  // thread waiting for it in the system spins on a processor the other
  // threads could convert on.
  bool write(PlacedValues& values) {
    std::lock_guard lock(writing_);
    if (band_ > 0) return write_in_bands(values);
    const std::int64_t offset = table_.values_offset + values.first_line * row_bytes_ +
                                values.values_before * std::int64_t{kValueSize};
    return write_at(table_.destination, values.buffer, values.buffered, offset);
  }

 private:
  // Bytes for the runs of the bands gathered at a time: their columns of
  // every line a buffer touches, the two it may cut included.
  std::size_t runs_capacity() const {
    const auto columns = static_cast<std::size_t>(table_.columns);
    const std::size_t lines = value_capacity_ / kValueSize / columns + 2;
    const std::size_t batch_columns =
        std::min(columns, static_cast<std::size_t>(kBandsAtATime * band_));
    return std::min(value_capacity_, lines * batch_columns * kValueSize);
  }

  // The text that gives about `values` values, as the first block's lines
  // do: a part whose values fill the buffer waits, part way, for the parts
  // before it to be counted.
  std::size_t bytes_filling(std::size_t values) {
    const LinesInMemory lines = lines_in_memory(first_);
    if (lines.count == 0) return SIZE_MAX;
    const double values_per_byte = static_cast<double>(lines.count) * table_.columns /
                                   std::max(static_cast<double>(lines.bytes), 1.0);
    return static_cast<std::size_t>(static_cast<double>(values) / values_per_byte) + 1;
  }

  // Each band's values of the buffer's lines are one run at their place
  // (transpose.h's banded_place) in each group of lines: with lines as rows
  // a band is a column of the matrix, which the file holds column by
  // column, and the group all its lines; for a wide table, a band of a group
  // of the temporary file.
  bool write_in_bands(PlacedValues& values) {
    const std::int64_t columns = table_.columns;
    const auto count = static_cast<std::int64_t>(values.buffered / kValueSize);
    const std::int64_t first = values.first_line * columns + values.values_before;
    const std::int64_t last = first + count - 1;
    if (table_.lines_as_rows && last / columns >= table_.lines) {
      values.source_changed = true;
      return true;
    }
    for (std::int64_t from = first; from <= last;) {
      const std::int64_t next_group = (from / columns / group_ + 1) * group_ * columns;
      const std::int64_t to = std::min(last, next_group - 1);
      if (!write_bands_of_group(values, first, from, to)) return false;
      from = to + 1;
    }
    return true;
  }

  // The values of eight columns of `lines` whole lines, the first from
  // `first`, appended to their runs: the usual shape of lines as rows, a
  // value at a time, which the general gathering spends most on.
  static void gather_eight_columns(const unsigned char* first, std::int64_t columns,
                                   std::int64_t lines, unsigned char* const (&run)[kBandsAtATime],
                                   std::int64_t (&gathered)[kBandsAtATime]) {
    const std::int64_t line_bytes = columns * std::int64_t{kValueSize};
    unsigned char* out[kBandsAtATime];
    for (std::int64_t g = 0; g < kBandsAtATime; ++g)
      out[g] = run[g] + gathered[g] * std::int64_t{kValueSize};
    for (std::int64_t line = 0; line < lines; ++line) {
      const unsigned char* const in = first + line * line_bytes;
      // Lines a page or more apart defeat the processor's own prefetching.
      if (line + kLinesAhead < lines) __builtin_prefetch(in + kLinesAhead * line_bytes);
      const std::int64_t at = line * std::int64_t{kValueSize};
      for (std::int64_t g = 0; g < kBandsAtATime; ++g)
        std::memcpy(out[g] + at, in + g * std::int64_t{kValueSize}, kValueSize);
    }
    for (std::int64_t& count : gathered)
      count += lines;
  }

  // Values [first, last] of the table, of one group, from the buffer whose
  // first value is the table's `buffer_first`, kBandsAtATime bands at a time.
  bool write_bands_of_group(const PlacedValues& values, std::int64_t buffer_first,
                            std::int64_t first, std::int64_t last) {
    const std::int64_t columns = table_.columns;
    const std::int64_t first_line = first / columns;
    const std::int64_t last_line = last / columns;
    for (std::int64_t batch = 0; batch < columns; batch += kBandsAtATime * band_) {
      const std::int64_t bands = std::min(kBandsAtATime, (columns - batch + band_ - 1) / band_);
      std::int64_t from[kBandsAtATime];  // each band's columns
      std::int64_t to[kBandsAtATime];
      unsigned char* run[kBandsAtATime];
      std::int64_t gathered[kBandsAtATime];
      std::int64_t place[kBandsAtATime];  // of its first value of the buffer's
      unsigned char* next_run = values.columns_buffer;
      for (std::int64_t g = 0; g < bands; ++g) {
        from[g] = batch + g * band_;
        to[g] = std::min(columns, from[g] + band_);
        // The band's values before value `end` of the table.
        const auto before = [&](std::int64_t end) {
          return end / columns * (to[g] - from[g]) +
                 std::clamp(end % columns - from[g], std::int64_t{0}, to[g] - from[g]);
        };
        run[g] = next_run;
        next_run += (before(last + 1) - before(first)) * std::int64_t{kValueSize};
        gathered[g] = 0;
        place[g] = first % columns < to[g]
                       ? banded_place(first_line, std::max(first % columns, from[g]), group_,
                                      columns, band_)
                       : banded_place(first_line + 1, from[g], group_, columns, band_);
      }
      const auto gather = [&](std::int64_t g, std::int64_t line, std::int64_t column,
                              std::int64_t end) {
        unsigned char* const out = run[g] + gathered[g] * std::int64_t{kValueSize};
        const unsigned char* const in =
            values.buffer + (line * columns + column - buffer_first) * std::int64_t{kValueSize};
        // Bands of a column take a value at a time: a move, not a call.
        if (end - column == 1) {
          std::memcpy(out, in, kValueSize);
        } else {
          std::memcpy(out, in, static_cast<std::size_t>(end - column) * kValueSize);
        }
        gathered[g] += end - column;
      };
      // Where the buffer cuts lines, their pieces of the bands.
      const auto gather_piece = [&](std::int64_t line) {
        for (std::int64_t g = 0; g < bands; ++g) {
          const std::int64_t column = std::max(from[g], first - line * columns);
          const std::int64_t end = std::min(to[g], last - line * columns + 1);
          if (column < end) gather(g, line, column, end);
        }
      };
      gather_piece(first_line);
      if (band_ == 1 && bands == kBandsAtATime) {
        const std::int64_t whole_lines = last_line - first_line - 1;
        if (whole_lines > 0) {
          gather_eight_columns(values.buffer + ((first_line + 1) * columns + batch - buffer_first) *
                                                   std::int64_t{kValueSize},
                               columns, whole_lines, run, gathered);
        }
      } else {
        for (std::int64_t line = first_line + 1; line < last_line; ++line) {
          for (std::int64_t g = 0; g < bands; ++g)
            gather(g, line, from[g], to[g]);
        }
      }
      if (last_line > first_line) gather_piece(last_line);
      for (std::int64_t g = 0; g < bands; ++g) {
        if (gathered[g] > 0 &&
            !write_at(table_.destination, run[g],
                      static_cast<std::size_t>(gathered[g]) * kValueSize,
                      table_.values_offset + place[g] * std::int64_t{kValueSize})) {
          return false;
        }
      }
    }
    return true;
  }

  void work_alone() {
    PartWorker worker;
    if (make_worker(worker)) work(worker);
  }

  void work(PartWorker& worker) {
    for (;;) {
      Slot* const slot = free_slot(worker);
      const std::size_t part = next_part_.fetch_add(1);
      if (part >= count_ || stopped()) break;
      PlacedValues values{};
      PartResult result = convert_part(*worker.text, part, worker, *slot, values);
      finish_part(part, std::move(result), values, worker);
    }
    // Values waiting in this thread's slots are written by whoever counts
    // the parts before them.
    std::unique_lock lock(mutex_);
    slot_freed_.wait(lock, [&] { return !worker.slots[0].busy && !worker.slots[1].busy; });
  }

  Slot* free_slot(PartWorker& worker) {
    std::unique_lock lock(mutex_);
    slot_freed_.wait(lock, [&] { return !worker.slots[0].busy || !worker.slots[1].busy; });
    return worker.slots[0].busy ? &worker.slots[1] : &worker.slots[0];
  }

  bool stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Converts the part into the slot, all but the values that are still
  // there at the end, which finish_part writes.
  PartResult convert_part(TextSource& text, std::size_t part, PartWorker& worker, Slot& slot,
                          PlacedValues& values) {
    PartResult result;
    if (part != 0) {
      const std::int64_t begin = second_begin_ + static_cast<std::int64_t>(part - 1) * part_size_;
      const std::int64_t end = part + 1 == count_ ? INT64_MAX : begin + part_size_;
      if (!text.start_part(first_.decoder().file(), begin, end, block_size_, first_.delimiter(),
                           first_.options())) {
        result.failure = Failure::cannot_read_source;
        result.error_number = text.decoder().error_number();
        return result;
      }
    }
    values = PlacedValues{this, part, slot.values, worker.columns, value_capacity_};
    // Lines after the first part are numbered from 1 until the parts before
    // are counted: 0 is the table's first line, whose words are its header.
    const std::int64_t first_line = part == 0 ? 0 : 1;
    const Limits limits{table_.limits.max_lines + first_line, table_.limits.max_delimiters,
                        table_.limits.max_values};
    std::int64_t lines = first_line;
    const auto take_lines = [&](auto&& step) {
      return take_all_lines(text, limits, INT64_MAX, SIZE_MAX, step, lines);
    };
    result.failure = table_.count_only
                         ? take_lines(CountingStep(table_.rules))
                         : take_lines(ConvertingStep<PlacedValues>(
                               values, table_.columns, table_.rules, nullptr, &result.dropped));
    result.lines = lines - first_line;
    if (values.table_ended) {
      result.failure = Failure::none;
      result.table_ended = true;
    } else if (values.source_changed) {
      result.failure = Failure::cannot_read_source;
    } else if (values.failed) {
      result.failure = Failure::cannot_write_destination;
      result.error_number = values.error_number;
    } else if (result.failure == Failure::cannot_read_source) {
      result.error_number = text.decoder().error_number();
    } else if (result.failure == Failure::none) {
      result.table_ended = text.table_ended_early();
    }
    if (part != 0) shift_dropped(result.dropped);
    return result;
  }

  // Lines numbered from 1 in the part become lines from 0 in what follows
  // the parts before it, to which publish adds their count.
  static void shift_dropped(DroppedData& dropped) { dropped.move_lines(-1); }

  // Writes what is left of the part's values and counts it, in table order:
  // at once when the parts before are counted, else later, by the thread
  // that counts the one before it.
  void finish_part(std::size_t part, PartResult result, PlacedValues& values, PartWorker& worker) {
    std::unique_lock lock(mutex_);
    if (result.failure == Failure::none && values.first_line < 0 && !stopped_ &&
        published_ != part && !waiting_.empty()) {
      Slot& slot = *(values.buffer == worker.slots[0].values ? &worker.slots[0] : &worker.slots[1]);
      slot.busy = true;
      waiting_[part % waiting_.size()] = {true, part, std::move(result), values, &slot};
      return;
    }
    part_counted_.wait(lock, [&] { return published_ == part || stopped_; });
    if (stopped_) return;
    if (result.failure != Failure::none) {
      stop(result.failure, result.error_number);
      return;
    }
    values.first_line = lines_before_;
    count(result);
    lock.unlock();
    write_placed_values(values);
    lock.lock();
    if (!check_written(values)) return;
    write_waiting_parts(lock, worker);
  }

  // After a part is counted: the parts that wait behind it, in turn.
  void write_waiting_parts(std::unique_lock<std::mutex>& lock, PartWorker& worker) {
    while (!stopped_) {
      WaitingPart& next = waiting_[published_ % waiting_.size()];
      if (!next.waiting || next.part != published_) return;
      next.waiting = false;
      PlacedValues values = next.values;
      values.columns_buffer = worker.columns;
      values.first_line = lines_before_;
      Slot* const slot = next.slot;
      count(next.result);
      lock.unlock();
      write_placed_values(values);
      lock.lock();
      slot->busy = false;
      slot_freed_.notify_all();
      if (!check_written(values)) return;
    }
  }

  bool check_written(const PlacedValues& values) {
    if (values.source_changed) {
      stop(Failure::cannot_read_source, 0);
    } else if (values.failed && !values.table_ended) {
      stop(Failure::cannot_write_destination, values.error_number);
    }
    return !stopped_ || failure_ == Failure::none;
  }

  // Counts the next part's lines and what they dropped. With the lock held.
  void count(PartResult& result) {
    result.dropped.move_lines(lines_before_);
    dropped_.add(result.dropped);
    lines_before_ += result.lines;
    ++published_;
    if (lines_before_ > table_.limits.max_lines) {
      stop(Failure::source_too_large, 0);
    } else if (result.table_ended) {
      stop(Failure::none, 0);
    }
    ProgressLine* const progress = first_.progress();
    if (progress != nullptr) {
      progress->update(second_begin_ + static_cast<std::int64_t>(published_ - 1) * part_size_);
    }
    part_counted_.notify_all();
  }

  // The table ended, or failed: the parts after it are not written, and
  // their slots are free. With the lock held.
  void stop(Failure failure, int error_number) {
    if (!stopped_ && failure != Failure::none) {
      failure_ = failure;
      error_number_ = error_number;
    }
    stopped_ = true;
    for (WaitingPart& part : waiting_) {
      if (!part.waiting) continue;
      part.waiting = false;
      part.slot->busy = false;
    }
    part_counted_.notify_all();
    slot_freed_.notify_all();
  }

  TextSource& first_;
  const PartsTable table_;
  const Tuning& tuning_;
  // Columns a run goes out for, each at its place; 0: buffers go out whole.
  const std::int64_t band_;
  const std::int64_t group_;  // lines the runs' places are counted in (banded_place)
  std::int64_t part_size_ = 1;
  std::int64_t second_begin_ = 0;  // in the source, of the second part
  std::size_t count_ = 1;
  std::size_t value_capacity_ = 0;
  std::int64_t row_bytes_ = 0;
  std::size_t block_size_ = 0;             // of the parts' text
  std::atomic<std::size_t> next_part_{1};  // the first is the calling thread's
  std::mutex mutex_;
  std::condition_variable part_counted_;
  std::mutex writing_;
  std::condition_variable slot_freed_;
  // By part, modulo its size: at most two parts a thread are taken and not
  // counted, one waiting and one being converted.
  std::vector<WaitingPart> waiting_;
  // Guarded by mutex_: the parts counted, in order, and what they gave.
  std::size_t published_ = 0;
  std::int64_t lines_before_ = 0;
  bool stopped_ = false;  // the table ended, or a part failed
  Failure failure_ = Failure::none;
  int error_number_ = 0;
  DroppedData dropped_;
};

void write_placed_values(PlacedValues& values) {
  if (values.failed) {
    values.buffered = 0;
    return;
  }
  if (values.first_line < 0) {
    values.first_line = values.parts->wait_for_start(values.part);
    if (values.first_line < 0) {
      values.failed = values.table_ended = true;
      values.buffered = 0;
      return;
    }
  }
  if (values.buffered != 0 && !values.parts->write(values)) {
    values.failed = true;
    values.error_number = errno;
  }
  values.failed = values.failed || values.source_changed;
  values.values_before += static_cast<std::int64_t>(values.buffered / kValueSize);
  values.buffered = 0;
}

}  // namespace

bool lines_fill_runs(std::int32_t columns, const Tuning& tuning) {
  return kRowsValuesBudget / buffers(tuning) / kFewestLinesARun >=
         static_cast<std::size_t>(columns);
}

std::int64_t estimated_lines(TextSource& text, std::int64_t line_length) {
  const std::int64_t size = file_size(text.decoder().file());
  const std::int64_t unread = std::max<std::int64_t>(0, size - text.decoder().offset());
  const LinesInMemory lines = lines_in_memory(text);
  if (lines.count == 0) {
    return 1 + (unread + (text.end() - text.next())) / std::max<std::int64_t>(line_length, 1);
  }
  return lines.count + unread * lines.count / std::max<std::int64_t>(lines.bytes, 1) + 1;
}

bool converts_in_parts(TextSource& text, const Tuning& tuning) {
  if (tuning.threads < 2 || text.text_ended() || tuning.stop_requested != nullptr) return false;
  TextDecoder& decoder = text.decoder();
  if (decoder.encoding() != Encoding::utf8 || decoder.offset() < 0) return false;
  const std::int64_t size = file_size(decoder.file());
  return size - decoder.offset() > static_cast<std::int64_t>(tuning.part_size);
}

Failure convert_in_parts(TextSource& text, const PartsTable& table, const Tuning& tuning,
                         DroppedData* dropped, std::int64_t& lines, int& error_number,
                         bool& started) {
  Parts parts(text, table, tuning);
  return parts.run(dropped, lines, error_number, started);
}

Failure count_lines_in_parts(TextSource& text, const FieldRules& rules, const Limits& limits,
                             const Tuning& tuning, std::int64_t& lines) {
  bool counted = false;
  Failure failure = Failure::none;
  if (converts_in_parts(text, tuning)) {
    PartsTable table{0, rules, limits, nullptr, 0};
    table.count_only = true;
    int error_number = 0;
    failure = convert_in_parts(text, table, tuning, nullptr, lines, error_number, counted);
    if (failure == Failure::cannot_read_source) text.decoder().note_failed_read(error_number);
  }
  if (!counted) failure = count_lines(text, rules, limits, lines);
  if (failure != Failure::none) return failure;
  return text.restart() ? Failure::none : Failure::cannot_read_source;
}

}  // namespace zivuvi
