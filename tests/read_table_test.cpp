// Reading a table into memory, as the Octave package does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "code_path_fixture.h"
#include "code_paths.h"
#include "conversion.h"
#include "reference_table.h"
#include "table_fixture.h"

namespace zivuvi {
namespace {

using namespace std::string_literals;

// A matrix in memory, as Octave's package asks for it.
struct ReadMatrix {
  Failure failure;
  // Both dimensions start at -1, which no request for a matrix sets, so a test can tell that the
  // allocator never got as far as recording a size.
  std::int64_t lines = -1;
  std::int32_t columns = -1;
  std::vector<double> data;  // column by column
  // Set before the read to make the allocator return null.
  bool refuse = false;
};

// Passed to read_table as a callback, with the ReadMatrix as its context. The pointer returned is
// into the vector, so the vector must not be resized while the values are being written. The fill
// of -7.0 is a value that none of the compared tables holds: an element left unwritten shows up as
// a difference.
double* allocate_read_matrix(void* context, std::int64_t lines, std::int32_t columns) {
  auto& matrix = *static_cast<ReadMatrix*>(context);
  if (matrix.refuse) return nullptr;
  matrix.lines = lines;
  matrix.columns = columns;
  matrix.data.assign(static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns), -7.0);
  return matrix.data.data();
}

// The request points at the local matrix, which outlives the call to read_table. The source stays
// open, for the caller to close.
ReadMatrix read_into_memory(std::FILE* source, char separator, const Tuning& tuning,
                            bool refuse = false) {
  ReadMatrix matrix;
  matrix.refuse = refuse;
  matrix.failure = read_table(source, ReadingRules{separator, ';'}, kFileFormatLimits, tuning,
                              MatrixRequest{allocate_read_matrix, &matrix});
  return matrix;
}

// The file's values, line by line, are the matrix's rows.
std::vector<double> transposed(const Matrix& file) {
  std::vector<double> data(file.values.size());
  const auto columns = static_cast<std::size_t>(file.columns);
  const auto lines = static_cast<std::size_t>(file.lines);
  for (std::size_t line = 0; line < lines; ++line) {
    for (std::size_t column = 0; column < columns; ++column)
      data[column * lines + line] = file.values[line * columns + column];
  }
  return data;
}

bool always_stop() {
  return true;
}

TEST(ReadTable, GivesTheFileTransposedWhateverTheThreadsAndSizes) {
  // The literals are split after \0 because a digit straight after it would be read as part of the
  // octal escape. The s suffix keeps the zero bytes, where a plain C string would end at the
  // first.
  const std::vector<std::string> sources = {
      "time;volt\r\n1,5;2,25\r\n\r\n-3;4e-3;9\r\n7",
      "1;2;3\n4;\0"
      "5;6\n7;8;9\n\0"
      "1;2\n"s,
      "5\n",
      repeated("1;2,5;-3\n4\n\n", 3000),
      "1;2\n" + repeated("7;", 5000) + "\n3;4\n",
      // Wider than the staging area: values go straight out.
      repeated("1;", 70000) + "\n2\n\n" + repeated("3;", 70001) + "\n",
  };
  for (const std::string& text : sources) {
    const Matrix file = convert(text, ',');
    ASSERT_EQ(Failure::none, file.failure);
    for (const unsigned threads : {1u, 3u}) {
      // Blocks of 7 bytes are shorter than many of the lines, so lines and fields fall across
      // block edges.
      for (const std::size_t block_size : {std::size_t{7}, std::size_t{64}, kSourceBlockSize}) {
        const std::string where = text.substr(0, 20) + " threads " + std::to_string(threads) +
                                  " block " + std::to_string(block_size);
        std::FILE* source = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), source);
        std::rewind(source);
        const ReadMatrix matrix =
            read_into_memory(source, ',', Tuning{threads, block_size, block_size, 300});
        // Closed before the assertions, since a failing ASSERT leaves the test at once and would
        // leak the file.
        std::fclose(source);
        ASSERT_EQ(Failure::none, matrix.failure) << where;
        EXPECT_EQ(file.lines, matrix.lines) << where;
        EXPECT_EQ(file.columns, matrix.columns) << where;
        EXPECT_EQ(transposed(file), matrix.data) << where;
      }
    }
    // A pipe, which is read once into a temporary file.
    FailingText pipe{text, text.size(), 0};
    std::FILE* source = open_failing_text(pipe);
    const ReadMatrix from_pipe = read_into_memory(source, ',', Tuning{2, 64, 64, 300});
    std::fclose(source);
    ASSERT_EQ(Failure::none, from_pipe.failure);
    EXPECT_EQ(transposed(file), from_pipe.data);
  }
}

TEST(ReadTable, ReportsFailuresAndStopsWhenAsked) {
  const std::string text = repeated("1;2;3\n", 1000);
  const auto read = [&](const std::string& source_text, const Tuning& tuning, bool refuse) {
    std::FILE* source = std::tmpfile();
    std::fwrite(source_text.data(), 1, source_text.size(), source);
    std::rewind(source);
    const ReadMatrix matrix = read_into_memory(source, '.', tuning, refuse);
    std::fclose(source);
    return matrix;
  };
  // The lone number has no line feed; "5\n" in the test above is read without failure.
  EXPECT_EQ(Failure::invalid_data, read("5", kDefaultTuning, false).failure);
  // The null from the allocator comes back as source_too_large, though the text itself is only
  // 6,000 bytes.
  EXPECT_EQ(Failure::source_too_large, read(text, kDefaultTuning, true).failure);
  Tuning stopping{2, 1024, 1024, 300};
  stopping.stop_requested = always_stop;
  const ReadMatrix stopped = read(text, stopping, false);
  EXPECT_EQ(Failure::cannot_read_source, stopped.failure);
  EXPECT_EQ(-1, stopped.lines);  // stopped before the matrix was asked for

  // Half the text's length stands here where the pipe above had all of it, and the read must then
  // report a failure rather than a shorter table.
  FailingText failing{text, text.size() / 2, 0};
  std::FILE* source = open_failing_text(failing);
  EXPECT_EQ(Failure::cannot_read_source, read_into_memory(source, '.', kDefaultTuning).failure);
  std::fclose(source);
}

}  // namespace
}  // namespace zivuvi
