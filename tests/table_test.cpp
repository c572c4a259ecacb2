// Whole conversions of small sources, read back from the written file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "code_path_fixture.h"
#include "code_paths.h"
#include "conversion.h"
#include "file_contents.h"
#include "number.h"
#include "reference_table.h"
#include "table_fixture.h"

namespace zivuvi {
namespace {

using namespace std::string_literals;

TEST(Table, CutsLinesIntoExactlyTheColumnsOfTheFirstLine) {
  const struct {
    std::string text;
    char separator, delimiter;
    std::int32_t columns, lines;
    std::vector<double> values;
  } cases[] = {
      {"1,5;2,25\n", ',', ';', 2, 1, {1.5, 2.25}},
      {"1,5;2,25", ',', ';', 2, 1, {1.5, 2.25}},
      {"time;volt\n1;2\n", '.', ';', 2, 2, {0, 0, 1, 2}},
      {"1;2\n\n3;4\n", '.', ';', 2, 3, {1, 2, 0, 0, 3, 4}},
      {"1;2;3\n4\n5;6;7;8\n", '.', ';', 3, 3, {1, 2, 3, 4, 0, 0, 5, 6, 7}},
      {"1;2\n3", '.', ';', 2, 2, {1, 2, 3, 0}},
      {"1;;3\n;5;\n;;\n", '.', ';', 3, 3, {1, 0, 3, 0, 5, 0, 0, 0, 0}},
      {"5\n", '.', ';', 1, 1, {5}},
      {"ab", '.', ';', 1, 1, {0}},
      {"1;2;\n", '.', ';', 3, 1, {1, 2, 0}},
      // A delimiter that numbers use too still only cuts fields.
      {"1,5.2,5\n", ',', '.', 2, 1, {1.5, 2.5}},
      {"1 2  3\n", '.', ' ', 4, 1, {1, 2, 0, 3}},
      {"1e2e3\n", '.', 'e', 3, 1, {1, 2, 3}},
      {"5-6\n-1\n", '.', '-', 2, 2, {5, 6, 0, 1}},
      {"1,5\n", ',', ',', 2, 1, {1, 5}},
      {"1;2\t3\n", '.', '\t', 2, 1, {1, 3}},
  };
  for (const auto& c : cases) {
    expect_matrix(c.text, c.separator, c.delimiter, c.columns, c.lines, c.values);
  }
}

TEST(Table, ReadsTextTheSameWayOnEveryPlatform) {
  const struct {
    std::string text;
    std::int32_t columns, lines;
    std::vector<double> values;
  } cases[] = {
      {"1;2\r\n3;4\r\n", 2, 2, {1, 2, 3, 4}},
      {"1\r2;3\n", 2, 1, {12, 3}},
      {"1;2\r3;4\r", 3, 1, {1, 23, 4}},
      {"1;2\n3;4\x1a"
       "5;6\n",
       2,
       2,
       {1, 2, 3, 4}},
      {"1;2\n\x1a", 2, 1, {1, 2}},
      {"1;2;3\n4;\0"
       "5;6\n7;8;9\n"s,
       3,
       3,
       {1, 2, 3, 4, 0, 0, 7, 8, 9}},
      {"1;2\n\0"
       "3;4\n5;6\n"s,
       2,
       1,
       {1, 2}},
      {"1;\0"
       "2;3\n4;5;6\n"s,
       2,
       2,
       {1, 0, 4, 5}},
  };
  for (const auto& c : cases)
    expect_matrix(c.text, '.', ';', c.columns, c.lines, c.values);
}

TEST(Table, RejectsAFirstLineShorterThanTwoCharacters) {
  for (const std::string& text : {""s, "\n"s, "5"s, "\r\n"s, "\r\r5"s, "\0abc\n"s, "5\0;\n"s,
                                  "\x1a"
                                  "5\n"s}) {
    EXPECT_EQ(Failure::invalid_data, convert(text).failure) << text;
  }
}

TEST(Table, ReadsALineOfAnyLengthAsOneLine) {
  // 1022 and 1500 characters before the line feed, and more than a block.
  for (const std::size_t delimiters : {std::size_t{511}, std::size_t{750}, std::size_t{200000}}) {
    SCOPED_TRACE(delimiters);
    const std::string line = repeated("1;", delimiters) + "\n";
    const Matrix matrix = convert(line + line);
    ASSERT_EQ(Failure::none, matrix.failure);
    EXPECT_EQ(static_cast<std::int32_t>(delimiters + 1), matrix.columns);
    EXPECT_EQ(2, matrix.lines);
    std::vector<double> expected(delimiters, 1.0);
    expected.push_back(0.0);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(expected, matrix.values);
  }
}

TEST(Table, ReadsLongLinesAfterAShortFirstLine) {
  const std::string long_line = repeated("2,5;", 200000);
  const Matrix matrix = convert("1;2;3\n" + long_line + "\n4\n" + long_line, ',');
  ASSERT_EQ(Failure::none, matrix.failure);
  EXPECT_EQ(4, matrix.lines);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 2.5, 2.5, 2.5, 4, 0, 0, 2.5, 2.5, 2.5}), matrix.values);
}

TEST(Table, ReadsAFieldLongerThanTheBlock) {
  const std::string digits = std::string(600000, '0') + "1234,5" + std::string(600000, '6');
  const std::string field_expected = std::string(600000, '0') + "1234.5" + std::string(600000, '6');
  const double expected =
      parse_number(field_expected.data(), field_expected.data() + field_expected.size(), '.');
  EXPECT_EQ(1234.5666666666667, expected);
  const Matrix matrix = convert("7;" + digits + ";8\n9;" + digits + "\0;5\n"s + "1;1\n", ',');
  ASSERT_EQ(Failure::none, matrix.failure);
  EXPECT_EQ((std::vector<double>{7, expected, 8, 9, expected, 0, 1, 1, 0}), matrix.values);
}

// Many short lines, so that lines, fields and line ends fall on every kind of
// block boundary; carriage returns must not change a single value.
TEST(Table, GivesTheSameValuesAcrossBlockBoundaries) {
  std::string lf_text;
  std::string crlf_text;
  std::vector<double> expected;
  for (int line = 0; line < 60000; ++line) {
    const std::string a = std::to_string(line);
    const std::string b = std::to_string(line % 997) + ",25";
    lf_text += a + ";" + b + ";-" + a + "e-2\n";
    crlf_text += a + ";" + b + ";-" + a + "e-2\r\n";
    expected.push_back(line);
    expected.push_back(line % 997 + 0.25);
    const std::string negative = "-" + a + "e-2";
    expected.push_back(parse_number(negative.data(), negative.data() + negative.size(), '.'));
  }
  const Matrix lf = convert(lf_text, ',');
  const Matrix crlf = convert(crlf_text, ',');
  ASSERT_EQ(Failure::none, lf.failure);
  EXPECT_EQ(3, lf.columns);
  EXPECT_EQ(60000, lf.lines);
  EXPECT_EQ(expected, lf.values);
  EXPECT_EQ(lf.bytes, crlf.bytes);
}

// Every delimiter that the quick number path cannot run past takes it, a
// space or a tab among them; the others must not: each table must give the
// plain model's file, whatever the delimiter (fuzz_table tries them all).
TEST(Table, ReadsEveryDelimiterLikeTheModel) {
  const struct {
    char separator;
    char delimiter;
    std::string text;
  } cases[] = {
      {'.', ' ', "1.5 -2 3e2\n 4  5\n-7.25e-3 8 9 10\n  \n1e5\n"},
      {',', '\t', "1,5\t-2\t3e2\n\t4\t\t5\n-INF\tnan\t 6\n"},
      {'.', 'N', "1N2.5N-3\n4NAN5\nINF\n"},
      {'.', 'e', "1e2e3\n-1.5e-2e4\n"},
      {'.', '-', "1-2-3\n-4--5\n1e-3-2\n"},
      {',', '.', "1,5.2.3\n4.5,25\n"},
      {'.', '5', "152535\n1.55e55\n"},
      // Refused on the command line, but the rules still hold: a line feed
      // ends the line, a zero byte cuts it.
      {',', '\n', "1,5\n2\n\n3;4\n"},
      {'.', '\0',
       "1;\0"
       "2\n3;4\n"s},
  };
  for (const auto& c : cases) {
    for (const bool words : {false, true}) {
      const reference::Conversion expected =
          reference::convert(c.text, c.separator, c.delimiter, kName, 1 << 20, words);
      for (const std::size_t block_size : {5u, 16u, 4096u}) {
        std::FILE* source = std::tmpfile();
        const Matrix matrix =
            convert_with(source, c.text, c.separator, c.delimiter, kFileFormatLimits,
                         Tuning{1, block_size, block_size, 300}, words);
        std::fclose(source);
        const std::string where = c.text + " delimiter " + c.delimiter + " block " +
                                  std::to_string(block_size) + (words ? " --nan-inf" : "");
        ASSERT_EQ(Failure::none, matrix.failure) << where;
        ASSERT_EQ(expected.file, matrix.bytes) << where;
      }
    }
  }
}

// Where a scan by words goes wrong when it is wrong: a byte with a rule of
// its own at every place of a 32- and 64-byte word and at a block's first
// and last byte, and runs of 8 to 20 digits at every alignment, on every code
// path.
TEST(Table, ReadsSpecialBytesAndDigitRunsAtEveryPlaceLikeTheModel) {
  std::vector<std::string> texts;
  const std::string plain = "12.5;-3;0.25;7e2;1;22;-0.5;9\n";
  // Text enough after the places for the kernels to read ahead.
  std::string lines;
  for (int i = 0; i < 12; ++i)
    lines += plain;
  for (const std::string& special : {"\0"s, "\0\n"s, "\n"s, "\r"s, "\r\n"s, "\x1a"s, ";"s}) {
    for (std::size_t place = 0; place <= 130; ++place)
      texts.push_back(lines.substr(0, place) + special + lines.substr(place));
  }
  for (const int digits : {8, 15, 16, 17, 19, 20}) {
    std::string run;
    for (int d = 0; d < digits; ++d)
      run += static_cast<char>('1' + (d * 7) % 9);
    std::string table = "1;2;3\n";
    for (const std::string& field : {run, "-" + run, "0." + run, "." + run, run + ".", run + "e-3",
                                     run.substr(0, 5) + "." + run.substr(5)}) {
      table += "4;" + field + ";5\n";
    }
    table += lines;
    for (std::size_t shift = 0; shift < 64; ++shift)
      texts.push_back(std::string(shift, '7') + ";" + table);
  }
  for (const std::string& text : texts) {
    const reference::Conversion expected =
        reference::convert(text, '.', ';', kName, 1 << 20, false);
    on_each_code_path([&](const Kernels& kernels) {
      for (unsigned threads = 1; threads <= 2; ++threads) {
        // Blocks of one word of the line index, less, and more but not whole
        // words, so that the specials fall at a block's first and last byte
        // and at each lane of a word.
        for (const std::size_t block_size : {32u, 64u, 100u, 4096u}) {
          std::FILE* source = std::tmpfile();
          const Matrix matrix =
              convert_with(source, text, '.', ';', kFileFormatLimits,
                           on_path(Tuning{threads, block_size, block_size, 1000}, kernels));
          std::fclose(source);
          const std::string where = "path " + std::string(name_of(kernels.path)) + " threads " +
                                    std::to_string(threads) + " block " +
                                    std::to_string(block_size) + ": " + text;
          if (expected.valid) {
            ASSERT_EQ(Failure::none, matrix.failure) << where;
            ASSERT_EQ(expected.file, matrix.bytes) << where;
          } else {
            ASSERT_EQ(Failure::invalid_data, matrix.failure) << where;
          }
        }
      }
    });
    if (HasFatalFailure()) return;
  }
}

TEST(Table, ChecksTheCountsAgainstTheFileFormat) {
  const Limits three_lines{3, kFileFormatLimits.max_delimiters};
  EXPECT_EQ(Failure::none, convert("1\n2\n3\n", '.', ';', three_lines).failure);
  EXPECT_EQ(Failure::source_too_large, convert("1\n2\n3\n4\n", '.', ';', three_lines).failure);
  const Limits two_delimiters{kFileFormatLimits.max_lines, 2};
  EXPECT_EQ(Failure::none, convert("1;2;3\n", '.', ';', two_delimiters).failure);
  const Matrix too_wide = convert("1;2;3;4\n", '.', ';', two_delimiters);
  EXPECT_EQ(Failure::source_too_large, too_wide.failure);
  EXPECT_EQ("", too_wide.bytes);
}

TEST(Table, ReportsAFirstLineLongerThanTheBlockThatCannotBeReadAgain) {
  // A pipe cannot be rewound: a short first line is served from memory, a
  // longer one is a read failure rather than a lost line.
  char path[] = "/tmp/zivuvi_table_test_XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_NE(-1, descriptor);
  close(descriptor);
  for (const std::size_t delimiters : {std::size_t{1000}, kSourceBlockSize}) {
    SCOPED_TRACE(delimiters);
    std::FILE* file = std::fopen(path, "wb");
    const std::string text = repeated("1;", delimiters) + "\n2\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::FILE* pipe = popen((std::string("cat ") + path).c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::FILE* destination = std::tmpfile();
    const Failure failure =
        convert_table(pipe, destination, Settings{{'.', ';'}, {kName}}, kFileFormatLimits);
    const Matrix matrix = decode(failure, testing::file_contents(destination));
    std::fclose(destination);
    pclose(pipe);
    if (delimiters == 1000) {
      ASSERT_EQ(Failure::none, matrix.failure);
      EXPECT_EQ(2, matrix.lines);
      EXPECT_EQ(1.0, matrix.values.front());
      EXPECT_EQ(2.0, matrix.values[delimiters + 1]);
    } else {
      EXPECT_EQ(Failure::cannot_read_source, matrix.failure);
    }
  }
  std::remove(path);
}

TEST(Table, ReportsFailingFiles) {
  std::FILE* directory = std::fopen(".", "rb");
  ASSERT_NE(nullptr, directory);
  std::FILE* destination = std::tmpfile();
  EXPECT_EQ(
      Failure::cannot_read_source,
      convert_table(directory, destination, Settings{{'.', ';'}, {kName}}, kFileFormatLimits));
  std::fclose(destination);
  std::fclose(directory);

  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  std::FILE* source = std::tmpfile();
  const std::string text = repeated("1;2;3\n", 100000);
  std::fwrite(text.data(), 1, text.size(), source);
  std::rewind(source);
  EXPECT_EQ(Failure::cannot_write_destination,
            convert_table(source, full, Settings{{'.', ';'}, {kName}}, kFileFormatLimits));
  std::fclose(source);
  std::fclose(full);
}

TEST(Table, PassesOverAUtf8ByteOrderMark) {
  expect_matrix(
      "\xEF\xBB\xBF"
      "1,5;2\r\n3;4\r\n",
      ',', ';', 2, 2, {1.5, 2, 3, 4});
  // The first line's rules apply after the mark.
  expect_matrix(
      "\xEF\xBB\xBF"
      "5\n",
      '.', ';', 1, 1, {5});
  EXPECT_EQ(Failure::invalid_data, convert("\xEF\xBB\xBF"
                                           "5")
                                       .failure);
  EXPECT_EQ(Failure::invalid_data, convert("\xEF\xBB\xBF").failure);
  // Only at the start.
  expect_matrix(
      "1;2\n\xEF\xBB\xBF"
      "3;4\n",
      '.', ';', 2, 2, {1, 2, 0, 4});
}

TEST(Table, ReadsUtf16AsTheTextItEncodes) {
  const std::u16string spreadsheet = u"Zeit\tSpannung \u00B5V\r\n0,5\t1,25\r\n1\t-2,5e-3\r\n";
  for (const bool little_endian : {true, false}) {
    expect_matrix(utf16(spreadsheet, little_endian), ',', '\t', 2, 3,
                  {0, 0, 0.5, 1.25, 1, -2.5e-3});
  }
  // A character beyond the first plane, a lone surrogate and a lone last byte
  // (U+FFFD, after the 1) are no numbers, and cut nothing else.
  expect_matrix(utf16(u"\U0001F600;7\n\xD800"
                      "8;9\n\xDC00;1",
                      true) +
                    "\x31",
                '.', ';', 2, 3, {0, 7, 0, 9, 0, 1});
  // Code units 0x000D, 0x001A and 0x0000 act as in any text.
  expect_matrix(utf16(std::u16string(u"1;2\r\n3;4\n\0"
                                     u"5;6\n",
                                     14),
                      true),
                '.', ';', 2, 2, {1, 2, 3, 4});
  expect_matrix(utf16(u"1;2\n3;4\x1A"
                      u"5;6\n",
                      false),
                '.', ';', 2, 2, {1, 2, 3, 4});
  EXPECT_EQ(Failure::invalid_data, convert(utf16(u"5", true)).failure);
  EXPECT_EQ(Failure::invalid_data, convert("\xFF\xFE").failure);
}

// Every code unit and every character of the decoded text falls on a block
// and a chunk edge somewhere: the file must be the one the UTF-8 text gives.
TEST(Table, ReadsUtf16AcrossBlockEdgesLikeTheSameTextInUtf8) {
  const std::u16string text =
      u"Zeit;\u00B5V;\u20AC;\U0001F600\r\n1,5;-2;3e2;\u00B5\r\n\r\n4;5,25;\U0001F600;7\n8";
  std::string utf8_text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    reference::append_utf8(utf8_text, c);
  }
  const Matrix expected = convert(utf8_text, ',');
  ASSERT_EQ(Failure::none, expected.failure);
  for (const bool little_endian : {true, false}) {
    for (std::size_t block_size = 1; block_size <= 24; ++block_size) {
      for (const unsigned threads : {1u, 3u}) {
        std::FILE* source = std::tmpfile();
        const Matrix matrix =
            convert_with(source, utf16(text, little_endian), ',', ';', kFileFormatLimits,
                         Tuning{threads, block_size, block_size, 7});
        std::fclose(source);
        EXPECT_EQ(expected.bytes, matrix.bytes)
            << "block " << block_size << " threads " << threads << " little " << little_endian;
      }
    }
  }
}

TEST(Table, ReadsTheNanInfWordsOfOtherProgramsOnlyOnRequest) {
  // A header whose words begin like the special ones, an R export with a
  // decimal comma, and a spreadsheet's errors.
  const std::string text =
      "Name;Information;National;NaNa\r\n"
      "Inf;-Inf;NaN;NA\r\n"
      " 1,5 ;#DIV/0!;-1,#IND;1,#INF\r\n"
      "inf x;nan;+INF;-NAN\r\n";
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000u});
  const double negative_nan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000u});
  const std::vector<double> by_default{0,   0, 0,  0, 0, -0.0, 0,   0,
                                       1.5, 0, -1, 1, 0, 0,    inf, negative_nan};
  const std::vector<double> on_request{
      0, 0, 0, 0, inf, -inf, nan, nan, 1.5, nan, negative_nan, inf, 0, nan, inf, negative_nan};
  const auto bits_of = [](const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (const double value : values)
      bits.push_back(std::bit_cast<std::uint64_t>(value));
    return bits;
  };
  // The same text as UTF-8, as UTF-16, and with the words in fields longer
  // than a block.
  std::u16string wide(text.begin(), text.end());
  const std::string padding(300000, ' ');
  std::string long_fields;
  for (const char c : text)
    long_fields += c == ';' ? padding + ";" : std::string(1, c);
  for (const std::string& source : {text, utf16(wide, true), long_fields}) {
    for (const bool words : {false, true}) {
      SCOPED_TRACE(source.substr(0, 40) + (words ? " --nan-inf" : ""));
      std::FILE* file = std::tmpfile();
      const Matrix matrix = convert_with(file, source, ',', ';', kFileFormatLimits,
                                         Tuning{2, 4096, 1024, 300}, words);
      std::fclose(file);
      ASSERT_EQ(Failure::none, matrix.failure);
      EXPECT_EQ(bits_of(words ? on_request : by_default), bits_of(matrix.values));
    }
  }
}

// A MAT-file gives its variable's size in 32 bits: a table with more values
// fails, before writing anything when the lines are counted first.
TEST(Table, RefusesMoreValuesThanTheFileFormatHolds) {
  const Limits six_values{kFileFormatLimits.max_lines, kFileFormatLimits.max_delimiters, 6};
  for (const bool pipe : {false, true}) {
    for (const std::string& text :
         {"1;2\n3;4\n5;6\n"s, "1;2\n3;4\n5;6\n7\n"s, "1;2;3;4;5;6;7\n"s}) {
      const std::string where = text + (pipe ? " into a pipe" : " into a file");
      std::FILE* source = std::tmpfile();
      std::fwrite(text.data(), 1, text.size(), source);
      std::rewind(source);
      std::string piped;
      std::FILE* destination = pipe ? open_pipe_destination(piped) : std::tmpfile();
      const Failure failure =
          convert_table(source, destination, Settings{{'.', ';'}, {kName, FileFormat::mat_level5}},
                        six_values, Tuning{2, 8, 8, 4});
      std::fflush(destination);
      const std::string bytes = pipe ? piped : testing::file_contents(destination);
      std::fclose(destination);
      std::fclose(source);
      if (text.size() == 12) {
        EXPECT_EQ(Failure::none, failure) << where;
        EXPECT_EQ(128u + 64u + 48u, bytes.size()) << where;
      } else {
        EXPECT_EQ(Failure::source_too_large, failure) << where;
        if (pipe) {
          EXPECT_EQ("", bytes) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zivuvi

namespace zivuvi {
namespace {

// A conversion as the tool runs it, with the options of the text and what
// the rules dropped.
struct OptionsRun {
  Matrix matrix;
  Outcome outcome;
};

OptionsRun convert_with_options(const std::string& text, const Settings& settings,
                                const Tuning& tuning, bool pipe_destination) {
  std::FILE* source = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), source);
  std::rewind(source);
  std::string piped;
  std::FILE* destination = pipe_destination ? open_pipe_destination(piped) : std::tmpfile();
  OptionsRun run;
  TextSource reader;
  open_table(reader, source, settings.reading, tuning);
  const Failure failure =
      convert_table(reader, destination, settings, kFileFormatLimits, tuning, &run.outcome);
  std::fflush(destination);
  run.matrix = decode(failure, pipe_destination ? piped : testing::file_contents(destination));
  std::fclose(destination);
  std::fclose(source);
  return run;
}

// Header lines to skip (one longer than any block), then a table; the same
// table with every field quoted and the comma as both separator and
// delimiter. Both give the plain table's file, and the same count of what
// was dropped, on every path, thread count, block size and destination.
TEST(Table, SkipsLinesAndUnquotesFieldsTheSameEverywhere) {
  std::mt19937_64 random(31);
  std::string header = "Logger 42\n" + std::string(70000, 'x') + "\nt;u;v;w\n";
  std::string plain;
  std::string quoted;
  for (int line = 0; line < 3000; ++line) {
    const int fields = line % 97 == 5 ? 6 : line % 89 == 7 ? 2 : 4;
    for (int field = 0; field < fields; ++field) {
      std::string value = std::to_string(random() % 100000);
      if (random() % 2) value += ',' + std::to_string(random() % 1000);
      if (line % 101 == 9 && field == 1) value = "n/a";
      plain += (field != 0 ? ";" : "") + value;
      quoted += (field != 0 ? ",\"" : "\"") + value + "\"";
    }
    const char* end = line % 7 == 0 ? "\r\n" : "\n";
    plain += end;
    quoted += end;
  }
  const reference::Conversion expected = reference::convert(plain, ',', ';', kName, 1 << 22, false);
  ASSERT_TRUE(expected.valid);
  std::optional<DroppedData> first_count;
  on_each_code_path([&](const Kernels& kernels) {
    for (unsigned threads = 1; threads <= 3; ++threads) {
      for (const std::size_t block_size : {1000u, 4099u, 65536u}) {
        for (const bool pipe : {false, true}) {
          const Tuning tuning = on_path({threads, block_size, block_size / 3, 1000}, kernels);
          Settings skipping{{',', ';'}, {kName}};
          skipping.reading.skip_lines = 3;
          Settings unquoting{{',', ','}, {kName}};
          unquoting.reading.skip_lines = 3;
          unquoting.reading.quotes = true;
          const OptionsRun skipped = convert_with_options(header + plain, skipping, tuning, pipe);
          const OptionsRun unquoted =
              convert_with_options(header + quoted, unquoting, tuning, pipe);
          const std::string where = "path " + std::string(name_of(kernels.path)) + " threads " +
                                    std::to_string(threads) + " block " +
                                    std::to_string(block_size) + (pipe ? " into a pipe" : "");
          EXPECT_EQ(expected.file, skipped.matrix.bytes) << where;
          EXPECT_EQ(expected.file, unquoted.matrix.bytes) << where;
          const DroppedData& dropped = skipped.outcome.dropped;
          if (!first_count) first_count = dropped;
          EXPECT_EQ(first_count->lines_with_more_fields, dropped.lines_with_more_fields) << where;
          EXPECT_EQ(5, dropped.first_line_with_more_fields) << where;
          EXPECT_EQ(first_count->fields_without_number, dropped.fields_without_number) << where;
          EXPECT_EQ(9, dropped.first_line_without_number) << where;
          EXPECT_EQ(1, dropped.first_column_without_number) << where;
          EXPECT_EQ(dropped.fields_without_number, unquoted.outcome.dropped.fields_without_number)
              << where;
        }
      }
    }
  });
  ASSERT_TRUE(first_count);
  EXPECT_EQ(31, first_count->lines_with_more_fields);
  EXPECT_EQ(30, first_count->fields_without_number);
}

}  // namespace
}  // namespace zivuvi

namespace zivuvi {
namespace {

// Octave lets a user round upwards, downwards or towards zero: the values
// stay the ones rounded to nearest, on every path and thread count, and the
// caller's mode is back afterwards.
TEST(Table, RoundsToNearestWhateverTheCallersRoundingMode) {
  std::string text;
  for (int line = 0; line < 3000; ++line) {
    text += "0.1;1e23;" + std::to_string(line) + ".3;2.2250738585072011e-308;" +
            "0.30000000000000004;-7.1e-5\n";
  }
  const reference::Conversion expected = reference::convert(text, '.', ';', kName, 1 << 22, false);
  ASSERT_TRUE(expected.valid);
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    on_each_code_path([&](const Kernels& kernels) {
      for (unsigned threads = 1; threads <= 2; ++threads) {
        ASSERT_EQ(0, std::fesetround(mode));
        std::FILE* source = std::tmpfile();
        const Matrix matrix = convert_with(source, text, '.', ';', kFileFormatLimits,
                                           on_path(Tuning{threads, 4099, 1000, 1000}, kernels));
        std::fclose(source);
        EXPECT_EQ(mode, std::fegetround());
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(expected.file, matrix.bytes)
            << "mode " << mode << " path " << name_of(kernels.path) << " threads " << threads;
      }
    });
  }
}

}  // namespace
}  // namespace zivuvi
