// One conversion from an open source to an open destination, on one thread or
// on several: the file written is the same byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dropped_data.h"
#include "failure.h"
#include "octave_writer.h"
#include "platform.h"
#include "progress.h"
#include "text_source.h"

namespace zivuvi {

// Octave's file stores both dimensions as signed 32-bit numbers (a MAT-file
// also bounds the values: max_values); tests lower these to reach the checks
// without gigabytes of input.
struct Limits {
  std::int64_t max_lines;
  std::int64_t max_delimiters;
  std::int64_t max_values = INT64_MAX;  // beyond what the file format sets
};
inline constexpr Limits kFileFormatLimits{INT32_MAX, INT32_MAX - 1};

// How the table is read: what the user asked for, for the tool and for
// zivuvi_read alike.
struct ReadingRules {
  char decimal_separator;
  char delimiter;
  bool read_nan_inf_words = false;  // --nan-inf: nan_inf_words.h
  std::int64_t skip_lines = 0;      // --skip
  bool quotes = false;              // --quotes
};

// The file the tool writes.
struct OutputFile {
  const char* variable_name;
  FileFormat format = FileFormat::octave_binary;
  bool gzip = false;  // -z: the file as one gzip stream
  // --lines-as-rows: the matrix has a row a line, not a column.
  bool lines_as_rows = false;
};

struct Settings {
  ReadingRules reading;
  OutputFile output;
};

inline constexpr unsigned kMaxThreads = 64;

// Told once a conversion's threads have started.
struct ThreadsStarted {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;
  void operator()() const {
    if (call != nullptr) call(context);
  }
};

// How the work is cut. Tests shrink the sizes to put every line, field and
// line end across the edges of blocks and chunks.
struct Tuning {
  unsigned threads;          // threads that convert; 1 converts on the calling thread alone
  std::size_t block_size;    // text read at a time, at most kSourceBlockSize
  std::size_t chunk_size;    // text handed to a thread at a time, at most block_size
  std::size_t chunk_values;  // values a chunk may produce: bounds memory whatever the lines
  // Threads the system lets start; tests lower it to act out a refusal.
  unsigned startable_threads = kMaxThreads;
  // Asked at every block read: true stops the run as a failed read (Octave's
  // Ctrl-C). Null: never.
  bool (*stop_requested)() = nullptr;
  // From a file into a file (parts.h): the text a thread reads for itself at
  // a time, at most, and the values it gathers before it writes them.
  std::size_t part_size = std::size_t{1} << 20;
  std::size_t part_values = 256 * 1024;
  // Lines as rows written at their places: a part's text, at most (by
  // default as much as fills the buffer).
  std::size_t rows_part_size = SIZE_MAX;
  // Lines as rows of a wide table: the lines of a group of the temporary
  // file (transpose.h); 0: as many as a tile holds.
  std::int64_t band_lines = 0;
  // A code path other than the chosen one (tests, the fuzz target); null:
  // chosen_kernels().
  const Kernels* kernels = nullptr;
  // -v7.3 loads libhdf5 then: no thread can start while a library loads.
  ThreadsStarted threads_started{};
};

// The threads to convert with: `requested` (ZIVUVI_THREADS) when it is a
// whole number from 1 to kMaxThreads, else the processors this process may
// run on, at most kMaxThreads.
unsigned thread_count(const char* requested);

inline constexpr Tuning kDefaultTuning{1, kSourceBlockSize, 128 * 1024, 64 * 1024};

// Starts reading the table in `file` by `rules`, on the tuning's code path
// and asking its stop_requested: the one way in for the tool and for
// zivuvi_read. Fails when a separator beyond ASCII meets UTF-16 text, which
// is read as UTF-8 where such a byte never stands alone; for that it reads
// at most the byte-order mark. progress may be null.
Failure open_table(TextSource& text, std::FILE* file, const ReadingRules& rules,
                   const Tuning& tuning, ProgressLine* progress = nullptr);

// Whether the first character of a dec_sep or delim argument can stand in the
// text as one byte: not a character of several bytes in UTF-8, and not a
// line feed, a carriage return or a 0x1A, which the reader cuts lines at,
// removes or stops at before any field is seen. A lone byte above 0x7F that
// starts no UTF-8 character stays usable.
bool is_usable_separator(const std::string& argument);

// Converts the whole source into the destination. Closes neither file. A
// destination that cannot seek (a pipe) gets the lines counted first, when the
// source can be read twice, and fails before anything is written when it
// cannot.
Failure convert_table(std::FILE* source, std::FILE* destination, const Settings& settings,
                      const Limits& limits, const Tuning& tuning = kDefaultTuning);

// What a conversion tells beyond its failure, for people.
struct Outcome {
  std::int32_t columns = 0;  // as the first line fixed them
  DroppedData dropped;
  int error_number = 0;  // the system's reason for a failed read or write (errno), or 0
  bool temporary_file_failed = false;  // the failed write or read was a temporary file's
  std::int64_t size = 0;               // of the file written, as far as it was
};

// A destination whose head is written after its values, around them (the
// HDF5 file of -v7.3): begin gives the stream and where in it the values go,
// or null; finish writes the rest once the dimensions are known and gives
// the file's size, or false.
struct FramedDestination {
  std::FILE* (*begin)(void* context, std::int64_t& values_offset);
  bool (*finish)(void* context, std::int64_t lines, std::int32_t columns, std::int64_t& size);
  void* context;
  // The stream begin gives is a temporary file: a failed write of the values
  // is that file's.
  bool values_in_temporary_file = false;
};

// The same from a table that open_table has opened, with at most its
// encoding read: what a caller learns from it before the destination is
// opened. Fills `outcome`, when not null. With `framed`, the values go where
// it says and `destination` is the one it begins.
Failure convert_table(TextSource& source, std::FILE* destination, const Settings& settings,
                      const Limits& limits, const Tuning& tuning, Outcome* outcome = nullptr,
                      const FramedDestination* framed = nullptr);

// Copies the rest of `from`, which may be a pipe, into a temporary file that
// is gone once closed (open_temporary_file), and leaves `copy` at its start.
// Asks stop_requested (may be null) between reads and while a pipe is
// silent: true stops the copy as a failed read.
Failure copy_to_temporary_file(std::FILE* from, bool (*stop_requested)(), File& copy);

// Where read_table puts the matrix: allocate gives room for lines x columns
// doubles, column by column, or null when there is none. It need not clear
// them: read_table writes every one, unless it fails.
struct MatrixRequest {
  double* (*allocate)(void* context, std::int64_t lines, std::int32_t columns);
  void* context;
};

// Reads the whole table into a matrix with one row per line of the table
// (the transpose of the file's), by the same rules and on the same threads
// as convert_table: the lines are counted first (a pipe is copied to a
// temporary file for that), then the matrix is allocated and filled. Memory
// beyond the matrix is bounded as for a conversion. Closes nothing it did not
// open.
Failure read_table(std::FILE* source, const ReadingRules& rules, const Limits& limits,
                   const Tuning& tuning, const MatrixRequest& request, Outcome* outcome = nullptr);

}  // namespace zivuvi
