// The reader of the text: a block filled to the end of the source, and the
// ring of blocks that threads read the taken lines from.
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

// The ends the block's bits mark in [first, first + size): 'n' a line feed,
// 'f' a field end that is no line feed, '.' neither.
std::string marked_ends(const IndexedBlock& text, const char* first, std::size_t size) {
  std::string marks;
  for (std::size_t at = text.offset(first); at != text.offset(first) + size; ++at) {
    const auto marked = [&](const std::uint64_t* bits) { return (bits[at / 64] >> (at % 64)) & 1; };
    marks += marked(text.ends->line_feeds) ? 'n' : marked(text.ends->field_ends) ? 'f' : '.';
  }
  return marks;
}

std::string ends_in(const std::string& text, char delimiter) {
  std::string marks;
  for (const char c : text)
    marks += c == '\n' ? 'n' : c == delimiter ? 'f' : '.';
  return marks;
}

// A text that ends exactly with the block is whole in memory: the first line
// is read again from there on a pipe too, and no threads are needed.
TEST(Table, TakesABlockFilledToTheEndOfTheSourceAsTheWholeText) {
  for (const std::size_t block_size : {std::size_t{64}, kSourceBlockSize}) {
    for (const std::size_t size : {block_size - 1, block_size, block_size + 1}) {
      // One line without a line feed: "1;1;...;12".
      const std::string text = repeated("1;", (size - 2) / 2) + (size % 2 == 0 ? "12" : "123");
      ASSERT_EQ(size, text.size());
      const Tuning tuning{2, block_size, block_size, 300};
      for (const bool pipe : {false, true}) {
        const std::string where = "block " + std::to_string(block_size) + " size " +
                                  std::to_string(size) + (pipe ? " pipe" : " file");
        FailingText unending{text, text.size(), 0};
        const auto open_source = [&] {
          unending.at = 0;
          if (pipe) return open_failing_text(unending);
          std::FILE* file = std::tmpfile();
          std::fwrite(text.data(), 1, text.size(), file);
          std::rewind(file);
          return file;
        };
        std::FILE* source = open_source();
        auto reader = std::make_unique<TextSource>();
        reader->start(source, block_size, ';');
        ASSERT_TRUE(reader->refill()) << where;
        EXPECT_EQ(size <= block_size, reader->text_ended()) << where;
        std::fclose(source);

        source = open_source();
        std::FILE* destination = std::tmpfile();
        const Failure failure = convert_table(source, destination, Settings{{'.', ';'}, {kName}},
                                              kFileFormatLimits, tuning);
        const Matrix matrix = decode(failure, testing::file_contents(destination));
        std::fclose(destination);
        std::fclose(source);
        if (pipe && size > block_size) {
          EXPECT_EQ(Failure::cannot_read_source, matrix.failure) << where;
        } else {
          ASSERT_EQ(Failure::none, matrix.failure) << where;
          EXPECT_EQ(static_cast<std::int32_t>((size - 2) / 2 + 1), matrix.columns) << where;
          EXPECT_EQ(1, matrix.lines) << where;
        }
      }
    }
  }
}

// While threads read the lines taken, a refill must not write over them, nor
// over the bits of their ends: the source moves on through its ring of
// blocks, and enters a block only after telling the readers, who then are
// done with what was taken from it.
TEST(TextSource, KeepsTakenLinesWhereTheyAreUntilTheirReadersAreDone) {
  // Lines of different lengths and delimiters: no two blocks hold the same
  // bytes at the same places.
  std::string text;
  for (int line = 0; line < 60; ++line)
    text.append(1, 'L')
        .append(std::to_string(line))
        .append(static_cast<std::size_t>(line % 4), ';')
        .append("x\n");
  std::FILE* source = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), source);
  std::rewind(source);

  struct TakenRun {
    std::uint64_t number;  // of runs taken before it
    IndexedBlock indexed;
    const char* first;
    std::string text;
  };
  // Keep every run taken until the source waits for its ticket: a block
  // read into too early shows as a run changed.
  struct Readers final : TakenTextReaders {
    std::vector<TakenRun> runs;  // taken, and not yet done with
    std::uint64_t taken = 0;
    std::uint64_t last_waited = 0;
    std::size_t waits = 0;
    std::uint64_t ticket() override { return taken; }
    void wait_for(std::uint64_t ticket) override {
      EXPECT_LE(last_waited, ticket);
      EXPECT_LE(ticket, taken);
      last_waited = ticket;
      expect_runs_kept();
      std::erase_if(runs, [&](const TakenRun& run) { return run.number < ticket; });
      ++waits;
    }
    void expect_runs_kept() const {
      for (const TakenRun& run : runs) {
        EXPECT_EQ(run.text, std::string(run.first, run.text.size()));
        EXPECT_EQ(ends_in(run.text, ';'), marked_ends(run.indexed, run.first, run.text.size()));
      }
    }
  } readers;
  constexpr std::size_t kBlocks = 3;

  auto reader = std::make_unique<TextSource>();
  reader->start(source, 32, ';');
  ASSERT_TRUE(reader->share_taken_text(kBlocks, readers));
  std::string taken;
  for (;;) {
    const LineRun run = reader->take_lines(INT64_MAX, 16);
    if (run.what == Take::end_of_table) break;
    ASSERT_EQ(Take::lines, run.what);
    readers.runs.push_back(
        {readers.taken++, run.text, run.first, std::string(run.first, run.last)});
    taken += readers.runs.back().text;
    readers.expect_runs_kept();
  }
  reader->stop_sharing_taken_text();
  std::fclose(source);
  EXPECT_EQ(text, taken);
  // 380 bytes through blocks of 32: the ring went round several times.
  EXPECT_GT(readers.waits, 2 * kBlocks);
}

}  // namespace
}  // namespace zivuvi
