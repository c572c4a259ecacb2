// A file converted in parts (parts.h) gives what one thread gives: the same
// bytes, lines, failure and count of what was dropped, with the parts' edges
// at every place of lines, fields, carriage returns and the marks that end a
// table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "file_contents.h"
#include "parts.h"

namespace zivuvi {
namespace {

using namespace std::string_literals;

struct Conversion {
  Failure failure;
  std::string bytes;
  Outcome outcome;
};

std::FILE* file_holding(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

Conversion convert(const std::string& text, const Settings& settings, const Tuning& tuning,
                   const Limits& limits = kFileFormatLimits) {
  std::FILE* source = file_holding(text);
  std::FILE* destination = std::tmpfile();
  Conversion result;
  TextSource reader;
  open_table(reader, source, settings.reading, tuning);
  result.failure = convert_table(reader, destination, settings, limits, tuning, &result.outcome);
  std::fflush(destination);
  result.bytes = testing::file_contents(destination);
  std::fclose(destination);
  std::fclose(source);
  return result;
}

// Whether the conversion takes the parts path at all: else these tests would
// prove nothing.
bool goes_in_parts(const std::string& text, const Settings& settings, const Tuning& tuning) {
  std::FILE* source = file_holding(text);
  TextSource reader;
  open_table(reader, source, settings.reading, tuning);
  const bool read = !reader.read_first_line().read_failed && reader.rewind();
  const bool in_parts = read && converts_in_parts(reader, tuning);
  std::fclose(source);
  return in_parts;
}

void expect_same_run(const Conversion& expected, const Conversion& actual,
                     const std::string& where) {
  ASSERT_EQ(expected.failure, actual.failure) << where;
  ASSERT_EQ(expected.bytes, actual.bytes) << where;
  const DroppedData& want = expected.outcome.dropped;
  const DroppedData& got = actual.outcome.dropped;
  EXPECT_EQ(want.lines_with_more_fields, got.lines_with_more_fields) << where;
  EXPECT_EQ(want.first_line_with_more_fields, got.first_line_with_more_fields) << where;
  EXPECT_EQ(want.fields_without_number, got.fields_without_number) << where;
  EXPECT_EQ(want.first_line_without_number, got.first_line_without_number) << where;
  EXPECT_EQ(want.first_column_without_number, got.first_column_without_number) << where;
  EXPECT_EQ(want.fields_with_text_after_number, got.fields_with_text_after_number) << where;
  EXPECT_EQ(want.first_line_with_text_after_number, got.first_line_with_text_after_number) << where;
  EXPECT_EQ(want.first_column_with_text_after_number, got.first_column_with_text_after_number)
      << where;
  EXPECT_EQ(std::string(want.first_text_after_number, want.first_text_after_number_length),
            std::string(got.first_text_after_number, got.first_text_after_number_length))
      << where;
  EXPECT_EQ(expected.outcome.columns, actual.outcome.columns) << where;
  EXPECT_EQ(expected.outcome.size, actual.outcome.size) << where;
}

// Lines of 1 to columns + 2 fields: numbers with a decimal comma, empty and
// textual fields, numbers followed by text, CR LF, lines wider than a small
// block, and now and then a zero byte within a line.
std::string random_table(std::mt19937_64& random, int lines, int columns) {
  std::string text;
  for (int field = 0; field < columns; ++field) {
    if (field > 0) text += ';';
    text += std::to_string(field + 1);
    text += ",5";
  }
  text += "\n";
  for (int line = 1; line < lines; ++line) {
    const int fields = random() % 40 == 0
                           ? columns * 20
                           : 1 + static_cast<int>(random() % static_cast<unsigned>(columns + 2));
    for (int field = 0; field < fields; ++field) {
      if (field > 0) text += ';';
      const auto kind = random() % 20;
      if (kind == 0) continue;
      if (kind == 1) {
        text += "abc";
        continue;
      }
      if (kind == 2) {
        text += std::to_string(random() % 100) + "." + std::to_string(random() % 100) + " V";
        continue;
      }
      if (random() % 2) text += '-';
      text += std::to_string(random() % 100000);
      if (random() % 2) text += ',' + std::to_string(random() % 1000);
      if (random() % 5 == 0) text += "e-" + std::to_string(random() % 20);
    }
    if (random() % 200 == 0) text += "7\0;8"s;
    text += random() % 8 == 0 ? "\r\n" : "\n";
  }
  return text;
}

const Settings kSettings{{',', ';'}, {"x"}};

// Parts of a byte and of a few (every line cut everywhere), of many lines;
// blocks smaller and larger than a part; values that fill a buffer within a
// part or not.
struct Cut {
  std::size_t part_size;
  unsigned threads;
  std::size_t block_size;
  std::size_t part_values;
};
const Cut kCuts[] = {
    {1, 2, 64, 256},   {1, 5, 4099, 100000},   {7, 5, 4099, 256},  {7, 2, 64, 100000},
    {100, 5, 64, 256}, {100, 2, 4099, 100000}, {1000, 2, 64, 256}, {1000, 5, 4099, 100000},
};

// The table and the shapes of text where parts are cut differently from
// lines: the end of the text, its marks, a line longer than a part.
std::vector<std::pair<std::string, std::string>> edge_sources(const std::string& table) {
  return {
      {"table", table},
      {"no last line feed", table + "1;2;3"},
      {"0x1A within", table.substr(0, 6000) + "\x1A" + table.substr(6000)},
      {"zero byte line", table.substr(0, table.find('\n', 3000) + 1) + "\0;5\n"s + table},
      {"one long line",
       table.substr(0, table.find('\n') + 1) + std::string(5000, '1') + ";2\n" + table},
      {"blank lines", "1;2\n\n\n\n3;4\n\n5\n" + table + "\n\n"},
  };
}

TEST(Parts, GiveWhatOneThreadGivesWhereverTheyAreCut) {
  std::mt19937_64 random(41);
  const std::string table = random_table(random, 300, 6);
  for (const auto& [name, text] : edge_sources(table)) {
    const Conversion one = convert(text, kSettings, Tuning{1, 64, 64, 64});
    ASSERT_EQ(Failure::none, one.failure) << name;
    for (const auto& [part_size, threads, block_size, part_values] : kCuts) {
      Tuning tuning{threads, block_size, block_size, 64};
      tuning.part_size = part_size;
      tuning.part_values = part_values;
      const std::string where = name + ": part " + std::to_string(part_size) + " threads " +
                                std::to_string(threads) + " block " + std::to_string(block_size) +
                                " values " + std::to_string(part_values);
      ASSERT_TRUE(goes_in_parts(text, kSettings, tuning)) << where;
      expect_same_run(one, convert(text, kSettings, tuning), where);
    }
  }
}

// The options that change the text before its lines are cut, and the other
// formats, in parts as on one thread.
TEST(Parts, KeepTheOptionsAndFormats) {
  std::mt19937_64 random(43);
  const std::string table = random_table(random, 200, 4);
  std::string quoted = "title\nunits\n";
  std::size_t line_start = 0;
  for (std::size_t line_end; (line_end = table.find('\n', line_start)) != std::string::npos;
       line_start = line_end + 1) {
    quoted += '"';
    for (std::size_t i = line_start; i < line_end; ++i)
      quoted += table[i] == ';' ? std::string("\",\"") : std::string(1, table[i]);
    quoted += "\"\n";
  }
  Settings skip_and_quotes{{',', ','}, {"x"}};
  skip_and_quotes.reading.skip_lines = 2;
  skip_and_quotes.reading.quotes = true;
  Settings mat{{',', ';'}, {"x", FileFormat::mat_level5}};
  Settings words{{',', ';'}, {"x"}};
  words.reading.read_nan_inf_words = true;
  const struct {
    std::string name, text;
    Settings settings;
  } cases[] = {
      {"--skip 2 --quotes", quoted, skip_and_quotes},
      {"-v6", table, mat},
      {"--nan-inf", table + "nan;-inf;1.#INF00\n", words},
  };
  for (const auto& c : cases) {
    const Conversion one = convert(c.text, c.settings, Tuning{1, 64, 64, 64});
    ASSERT_EQ(Failure::none, one.failure) << c.name;
    for (const std::size_t part_size : {3u, 50u, 999u}) {
      Tuning tuning{3, 128, 128, 64};
      tuning.part_size = part_size;
      tuning.part_values = 256;
      ASSERT_TRUE(goes_in_parts(c.text, c.settings, tuning)) << c.name;
      expect_same_run(one, convert(c.text, c.settings, tuning),
                      c.name + " part " + std::to_string(part_size));
    }
  }
}

// A table with more lines than the format holds fails as on one thread,
// whichever part passes the limit.
TEST(Parts, StopAtTheLimitOfLines) {
  std::mt19937_64 random(47);
  const std::string table = random_table(random, 400, 3);
  for (const std::int64_t max_lines : {1, 50, 399, 400}) {
    const Limits limits{max_lines, kFileFormatLimits.max_delimiters};
    const Conversion one = convert(table, kSettings, Tuning{1, 64, 64, 64}, limits);
    for (const std::size_t part_size : {5u, 200u}) {
      Tuning tuning{2, 64, 64, 64};
      tuning.part_size = part_size;
      tuning.part_values = 256;
      const Conversion parts = convert(table, kSettings, tuning, limits);
      const std::string where =
          "limit " + std::to_string(max_lines) + " part " + std::to_string(part_size);
      ASSERT_EQ(one.failure, parts.failure) << where;
      if (one.failure == Failure::none) {
        ASSERT_EQ(one.bytes, parts.bytes) << where;
      }
    }
  }
}

// The default file of a table as --lines-as-rows writes it: the dimensions
// swapped, the values column by column of the matrix with a row a line.
std::string with_lines_as_rows(const std::string& file, std::size_t name_length) {
  const std::size_t head = 44 + name_length;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::memcpy(&rows, file.data() + head - 9, 4);
  std::memcpy(&columns, file.data() + head - 5, 4);
  std::string swapped = file;
  std::memcpy(swapped.data() + head - 9, &columns, 4);
  std::memcpy(swapped.data() + head - 5, &rows, 4);
  // Value (row, column) of the file's matrix is (column, row) of the new one.
  for (std::int64_t column = 0; column < columns; ++column) {
    for (std::int64_t row = 0; row < rows; ++row) {
      std::memcpy(swapped.data() + head + 8 * (row * columns + column),
                  file.data() + head + 8 * (column * rows + row), 8);
    }
  }
  return swapped;
}

// Each group size with the parts asked for, and the first with the parts
// the tool takes for lines as rows (SIZE_MAX: as much as fills a buffer).
std::vector<std::pair<std::int64_t, std::size_t>> settings_of(
    const std::vector<std::int64_t>& band_lines, std::size_t part_size) {
  std::vector<std::pair<std::int64_t, std::size_t>> settings = {{band_lines.front(), SIZE_MAX}};
  for (const std::int64_t lines : band_lines)
    settings.emplace_back(lines, part_size);
  return settings;
}

// One row a line: in parts of any size, on one thread or several, from a
// file read by position or as one part (UTF-16), and for a table so wide
// that it goes through a temporary file in bands of columns.
TEST(Parts, WriteLinesAsRows) {
  std::mt19937_64 random(59);
  const std::string narrow = random_table(random, 300, 5);
  // Columns are gathered eight at a time: a group and a part of one.
  const std::string thirteen = random_table(random, 300, 13);
  // Runs at their places on two threads, through the temporary file on five.
  const std::string six_hundred = random_table(random, 300, 600);
  // Through the temporary file in two or three bands, the buffers cut in
  // the middle of a line.
  const std::string banded = random_table(random, 300, 2000);
  std::string wide;
  for (int line = 0; line < 6; ++line) {
    for (int column = 0; column < 70000; ++column) {
      if (column > 0) wide += ';';
      wide += std::to_string((line * 7 + column) % 1000);
    }
    wide += "\n";
  }
  // Few columns on lines longer than a block: the first block tells
  // nothing of how much text fills a buffer.
  std::string long_fields;
  for (int line = 0; line < 60; ++line)
    long_fields +=
        std::string(3000, '0') + std::to_string(line) + ";-" + std::to_string(line) + "\n";
  std::string utf16 = "\xFF\xFE";
  for (const char c : narrow.substr(0, 3000)) {
    utf16 += c;
    utf16 += '\0';
  }
  // Parts of a byte on wide lines would take minutes: the narrow table
  // takes every cut.
  const std::vector<Cut> all_cuts(std::begin(kCuts), std::end(kCuts));
  const std::vector<Cut> large_cuts = {{5000, 2, 64, 256}, {100000, 5, 4099, 100000}};
  // The temporary file holds groups of lines, as many as a tile holds
  // (0), or fewer: a buffer's lines then fall in two groups.
  const std::vector<std::int64_t> one_group = {0};
  const std::vector<std::int64_t> groups_of_300 = {0, 37};
  const std::vector<std::int64_t> groups_of_6 = {0, 4};
  const struct {
    std::string name, text;
    const std::vector<Cut>& cuts;
    const std::vector<std::int64_t>& band_lines;
  } tables[] = {{"narrow", narrow, all_cuts, one_group},
                {"13 columns", thirteen, all_cuts, one_group},
                {"600 columns", six_hundred, large_cuts, one_group},
                {"2,000 columns", banded, large_cuts, groups_of_300},
                {"wide", wide, large_cuts, groups_of_6},
                {"UTF-16", utf16, large_cuts, one_group},
                {"long fields", long_fields, large_cuts, one_group}};
  Settings rows = kSettings;
  rows.output.lines_as_rows = true;
  for (const auto& table : tables) {
    const Conversion one = convert(table.text, kSettings, Tuning{1, 4096, 4096, 64});
    ASSERT_EQ(Failure::none, one.failure) << table.name;
    const std::string expected = with_lines_as_rows(one.bytes, 1);
    for (const auto& [part_size, threads, block_size, part_values] : table.cuts) {
      // Parts of the size asked for, and of as much text as fills a buffer
      // (the tool's own), which lines longer than the block cannot tell.
      for (const auto& [band_lines, rows_part_size] : settings_of(table.band_lines, part_size)) {
        Tuning tuning{threads, block_size, block_size, 64};
        tuning.part_size = part_size;
        tuning.rows_part_size = rows_part_size;
        tuning.part_values = part_values;
        tuning.band_lines = band_lines;
        const Conversion as_rows = convert(table.text, rows, tuning);
        const std::string where = table.name + ": part " + std::to_string(part_size) +
                                  (rows_part_size == SIZE_MAX ? " (rows: filling)" : "") +
                                  " threads " + std::to_string(threads) + " block " +
                                  std::to_string(block_size) + " groups of " +
                                  std::to_string(band_lines);
        ASSERT_EQ(Failure::none, as_rows.failure) << where;
        ASSERT_EQ(expected, as_rows.bytes) << where;
        EXPECT_EQ(one.outcome.dropped.first_line_without_number,
                  as_rows.outcome.dropped.first_line_without_number)
            << where;
      }
    }
  }
}

// Lines as rows count the lines first, in parts too: the count is the one
// thread's wherever the parts are cut, and so is the failure at the limit.
TEST(Parts, CountLinesAsOneThreadDoes) {
  std::mt19937_64 random(61);
  const std::string table = random_table(random, 300, 6);
  Settings rows = kSettings;
  rows.output.lines_as_rows = true;
  for (const auto& [name, text] : edge_sources(table)) {
    const Conversion one = convert(text, kSettings, Tuning{1, 64, 64, 64});
    ASSERT_EQ(Failure::none, one.failure) << name;
    const std::string expected = with_lines_as_rows(one.bytes, 1);
    for (const auto& [part_size, threads, block_size, part_values] : kCuts) {
      Tuning tuning{threads, block_size, block_size, 64};
      tuning.part_size = part_size;
      tuning.part_values = part_values;
      const std::string where = name + ": part " + std::to_string(part_size) + " threads " +
                                std::to_string(threads) + " block " + std::to_string(block_size);
      const Conversion as_rows = convert(text, rows, tuning);
      ASSERT_EQ(Failure::none, as_rows.failure) << where;
      ASSERT_EQ(expected, as_rows.bytes) << where;
    }
  }
  for (const std::int64_t max_lines : {1, 50, 299, 300}) {
    const Limits limits{max_lines, kFileFormatLimits.max_delimiters};
    const Conversion one = convert(table, rows, Tuning{1, 64, 64, 64}, limits);
    Tuning tuning{2, 64, 64, 64};
    tuning.part_size = 200;
    EXPECT_EQ(one.failure, convert(table, rows, tuning, limits).failure) << max_lines;
  }
}

#ifdef __linux__
// A full disk is told, with the system's reason, from whichever thread met it.
TEST(Parts, TellAFullDisk) {
  std::mt19937_64 random(53);
  const std::string table = random_table(random, 3000, 5);
  Tuning tuning{2, 256, 256, 64};
  tuning.part_size = 1000;
  tuning.part_values = 256;
  std::FILE* source = file_holding(table);
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  TextSource reader;
  open_table(reader, source, kSettings.reading, tuning);
  Outcome outcome;
  EXPECT_EQ(Failure::cannot_write_destination,
            convert_table(reader, full, kSettings, kFileFormatLimits, tuning, &outcome));
  EXPECT_EQ(ENOSPC, outcome.error_number);
  std::fclose(full);
  std::fclose(source);
}
#endif

}  // namespace
}  // namespace zivuvi
