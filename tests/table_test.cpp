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
#include "conversion.h"
#include "file_contents.h"
#include "line_kernel.h"
#include "number.h"
#include "reference_table.h"

namespace zivuvi {
namespace {

struct Matrix {
  Failure failure;
  std::int32_t columns;
  std::int32_t lines;
  std::vector<double> values;
  std::string bytes;
};

std::int32_t int32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return static_cast<std::int32_t>(value);
}

constexpr const char* kName = "x";
constexpr std::size_t kValuesOffset = 45;  // 44 + the length of kName

Matrix decode(Failure failure, std::string bytes) {
  Matrix matrix{failure, 0, 0, {}, std::move(bytes)};
  if (failure != Failure::none) return matrix;
  matrix.columns = int32_at(matrix.bytes, 36);
  matrix.lines = int32_at(matrix.bytes, 40);
  for (std::size_t at = kValuesOffset; at + 8 <= matrix.bytes.size(); at += 8) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
      bits = bits << 8 | static_cast<unsigned char>(matrix.bytes[at + static_cast<std::size_t>(i)]);
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    matrix.values.push_back(value);
  }
  return matrix;
}

// A destination that cannot seek, as a pipe: what is written lands in `bytes`.
std::FILE* open_pipe_destination(std::string& bytes) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&bytes, "wb", functions);
}

// pipe_destination: one that cannot seek, which gets the lines counted first.
Matrix convert_with(std::FILE* source, const std::string& text, char separator, char delimiter,
                    const Limits& limits = kFileFormatLimits, const Tuning& tuning = kDefaultTuning,
                    bool read_nan_inf_words = false, bool pipe_destination = false) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), source);
  std::rewind(source);
  std::string piped;
  std::FILE* destination = pipe_destination ? open_pipe_destination(piped) : std::tmpfile();
  const Failure failure = convert_table(
      source, destination,
      Settings{separator, delimiter, kName, FileFormat::octave_binary, read_nan_inf_words}, limits,
      tuning);
  std::fflush(destination);
  Matrix matrix = decode(failure, pipe_destination ? piped : testing::file_contents(destination));
  std::fclose(destination);
  return matrix;
}

Matrix convert(const std::string& text, char separator = '.', char delimiter = ';',
               const Limits& limits = kFileFormatLimits) {
  std::FILE* source = std::tmpfile();
  Matrix matrix = convert_with(source, text, separator, delimiter, limits);
  std::fclose(source);
  return matrix;
}

void expect_matrix(const std::string& text, char separator, char delimiter, std::int32_t columns,
                   std::int32_t lines, const std::vector<double>& values) {
  SCOPED_TRACE("source \"" + text.substr(0, 60) + "\"");
  const Matrix matrix = convert(text, separator, delimiter);
  ASSERT_EQ(Failure::none, matrix.failure);
  EXPECT_EQ(columns, matrix.columns);
  EXPECT_EQ(lines, matrix.lines);
  EXPECT_EQ(values, matrix.values);
  EXPECT_EQ(44u + 1u + 8u * static_cast<std::size_t>(columns * lines), matrix.bytes.size());
}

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

std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    text += piece;
  return text;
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

// Small blocks and chunks put every line, field, carriage return and zero byte
// across an edge somewhere; whatever the threads, the file must not change,
// and must be the plain model's.
TEST(Table, MatchesThePlainModelWhateverTheThreadsAndSizes) {
  std::vector<std::string> sources = {
      "time;volt\r\n1,5;2,25\r\n\r\n-3;4e-3;9\r\n7",
      "1;;3\n;5;\n;;\n123456789012345678901234567890;1\n",
      "1;2\n3;4\x1a"
      "5;6\n",
      "1;2;3\n4;\0"
      "5;6\n7;8;9\n\0"
      "1;2\n"s,
      "1;\0"
      "2;3\n4;5;6\n"s,
      "+INF;-NAN;inf;0x10;  7abc;\"5\";-\n1,000,5;1.5,3\n",
      "Name;Information;National\r\nInf;-inf; NaN ;nan(x1)\r\n1,#INF;-1,#IND;#N/A;NA\n"
      "#DIV/0!;-Infinity\t;1.#QNAN;in f\n+nan;1,5;#NAME?\0;7",
      "1\r2;3\r\r\n4\r;5",
      "5\n",
      "ab",
  };
  std::mt19937_64 random(3);
  const std::string alphabet = "0123456789;;;\n\n\r,.-e \0\x1a";
  for (int i = 0; i < 40; ++i) {
    std::string text(random() % 200, ' ');
    for (char& c : text)
      c = alphabet[random() % alphabet.size()];
    sources.push_back(text);
  }
  for (const std::string& text : sources) {
    for (const bool words : {false, true}) {
      const reference::Conversion expected =
          reference::convert(text, ',', ';', kName, 1 << 20, words);
      for (unsigned threads = 1; threads <= 4; ++threads) {
        for (std::size_t block_size = 1; block_size <= 40; ++block_size) {
          // Chunks from a single byte (one line each) up to the whole block,
          // and from one value (a wide line goes in pieces) up to 20.
          const Tuning tuning{threads, block_size, 1 + (block_size + threads) % block_size,
                              1 + (block_size * 7 + threads) % 20};
          // A destination that cannot seek counts the lines first, by the
          // same rules.
          for (const bool pipe : {false, true}) {
            std::FILE* source = std::tmpfile();
            const Matrix matrix =
                convert_with(source, text, ',', ';', kFileFormatLimits, tuning, words, pipe);
            std::fclose(source);
            const std::string where = text + " threads " + std::to_string(threads) + " block " +
                                      std::to_string(block_size) + (words ? " --nan-inf" : "") +
                                      (pipe ? " into a pipe" : "");
            if (expected.valid) {
              ASSERT_EQ(Failure::none, matrix.failure) << where;
              ASSERT_EQ(expected.file, matrix.bytes) << where;
            } else {
              ASSERT_EQ(Failure::invalid_data, matrix.failure) << where;
            }
          }
        }
      }
    }
  }
}

// Lines longer than the block go to the threads in pieces cut after a
// delimiter: values must land in their columns whatever the cut, with missing
// columns zero, extra ones dropped, a zero byte cutting its line and a field
// longer than a piece converted whole.
TEST(Table, CutsLongLinesIntoPiecesLikeTheModel) {
  std::mt19937_64 random(11);
  const auto fields = [&](int count, const std::string& field) {
    std::string line;
    for (int i = 0; i < count; ++i)
      line += (i > 0 ? ";" : "") + (field.empty() ? std::to_string(random() % 1000) : field);
    return line;
  };
  const std::vector<std::string> sources = {
      fields(40, "") + "\n" + fields(25, "") + "\n" + fields(40, "") + "\n" + fields(90, "") + "\n",
      fields(30, "") + "\n" + fields(12, "") + "\0"s + fields(20, "") + "\n" + fields(30, ""),
      fields(30, "") + "\n;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\n" + fields(3, "") + ";" +
          std::string(120, '7') + ";" + fields(30, "") + "\n",
      fields(8, "") + "\n" + fields(8, "-1,25e-3") + "\n" + fields(8, "") + ";\n",
  };
  for (const std::string& text : sources) {
    const reference::Conversion expected = reference::convert(text, ',', ';', kName, 1 << 20);
    for (const unsigned threads : {2u, 3u}) {
      for (const std::size_t block_size : {16u, 23u, 64u, 100u}) {
        for (const std::size_t chunk_values : {1u, 2u, 7u, 50u}) {
          for (const bool pipe : {false, true}) {
            std::FILE* source = std::tmpfile();
            const Matrix matrix =
                convert_with(source, text, ',', ';', kFileFormatLimits,
                             Tuning{threads, block_size, block_size, chunk_values}, false, pipe);
            std::fclose(source);
            const std::string where = text.substr(0, 30) + " threads " + std::to_string(threads) +
                                      " block " + std::to_string(block_size) + " values " +
                                      std::to_string(chunk_values) + (pipe ? " pipe" : "");
            ASSERT_EQ(Failure::none, matrix.failure) << where;
            ASSERT_EQ(expected.file, matrix.bytes) << where;
          }
        }
      }
    }
  }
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

// Every code path gives the model's file: tables whose lines the line kernel
// takes, with lines it must leave (ragged, blank, a zero byte, CR LF, values
// it does not take) among them, and values printed in full, which it takes
// its other way, across chunk and block edges; and lines of 3000 fields,
// longer than the blocks, which go in pieces.
TEST(Table, GivesTheSameFileOnEveryCodePath) {
  std::mt19937_64 random(29);
  const char* const odd_fields[] = {
      "", "1234567890123456", "1e23", "+INF", " 5", "1,5,3", "-0", "1e", "5."};
  const auto table = [&](int lines, int columns) {
    std::string text;
    for (int line = 0; line < lines; ++line) {
      const int fields = random() % 50 == 0 ? static_cast<int>(random() % 25) : columns;
      for (int field = 0; field < fields; ++field) {
        if (field != 0) text += ';';
        if (random() % 40 == 0) {
          text += odd_fields[random() % std::size(odd_fields)];
          continue;
        }
        if (random() % 8 == 0) {
          // A value printed in full, as many programs write doubles.
          char printed[32];
          std::snprintf(printed, sizeof printed, "%.17g",
                        std::ldexp(static_cast<double>(random() >> 11) * 0x1p-53,
                                   static_cast<int>(random() % 120) - 60));
          std::string full = printed;
          std::replace(full.begin(), full.end(), '.', ',');
          text += full;
          continue;
        }
        if (random() % 2) text += '-';
        text += std::to_string(random() % 100000);
        if (random() % 2) text += ',' + std::to_string(random() % 10000000);
        if (random() % 4 == 0) text += "e-" + std::to_string(random() % 20);
      }
      if (random() % 300 == 0) text += '\0';
      text += random() % 10 == 0 ? "\r\n" : "\n";
    }
    return text;
  };
  for (const std::string& text : {table(6000, 20), table(40, 3000)}) {
    const reference::Conversion expected =
        reference::convert(text, ',', ';', kName, 1 << 22, false);
    ASSERT_TRUE(expected.valid);
    on_each_code_path([&](CodePath path) {
      for (unsigned threads = 1; threads <= 3; ++threads) {
        for (const std::size_t block_size : {1000u, 4099u, 65536u}) {
          for (const bool pipe : {false, true}) {
            std::FILE* source = std::tmpfile();
            const Matrix matrix =
                convert_with(source, text, ',', ';', kFileFormatLimits,
                             Tuning{threads, block_size, block_size / 3, 1000}, false, pipe);
            std::fclose(source);
            EXPECT_EQ(expected.file, matrix.bytes)
                << text.size() << " bytes, path " << static_cast<int>(path) << " threads "
                << threads << " block " << block_size << (pipe ? " into a pipe" : "");
          }
        }
      }
    });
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
    on_each_code_path([&](CodePath path) {
      for (unsigned threads = 1; threads <= 2; ++threads) {
        // Blocks of one word of the line index, less, and more but not whole
        // words, so that the specials fall at a block's first and last byte
        // and at each lane of a word.
        for (const std::size_t block_size : {32u, 64u, 100u, 4096u}) {
          std::FILE* source = std::tmpfile();
          const Matrix matrix = convert_with(source, text, '.', ';', kFileFormatLimits,
                                             Tuning{threads, block_size, block_size, 1000});
          std::fclose(source);
          const std::string where = "path " + std::to_string(static_cast<int>(path)) + " threads " +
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
        convert_table(pipe, destination, Settings{'.', ';', kName}, kFileFormatLimits);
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
  EXPECT_EQ(Failure::cannot_read_source,
            convert_table(directory, destination, Settings{'.', ';', kName}, kFileFormatLimits));
  std::fclose(destination);
  std::fclose(directory);

  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  std::FILE* source = std::tmpfile();
  const std::string text = repeated("1;2;3\n", 100000);
  std::fwrite(text.data(), 1, text.size(), source);
  std::rewind(source);
  EXPECT_EQ(Failure::cannot_write_destination,
            convert_table(source, full, Settings{'.', ';', kName}, kFileFormatLimits));
  std::fclose(source);
  std::fclose(full);
}

// A memory cap or a process limit refuses threads: the conversion goes on
// on those that started, down to the calling thread alone, with the same file.
TEST(Table, ConvertsOnTheThreadsTheSystemLetsStart) {
  const std::string text = repeated("1;2,5;3\n\n4;5\n", 20000);
  const Matrix expected = convert(text, ',');
  ASSERT_EQ(Failure::none, expected.failure);
  for (const unsigned startable : {0u, 1u, 2u}) {
    Tuning tuning{4, 4096, 1000, 300};
    tuning.startable_threads = startable;
    std::FILE* source = std::tmpfile();
    const Matrix matrix = convert_with(source, text, ',', ';', kFileFormatLimits, tuning);
    std::fclose(source);
    EXPECT_EQ(expected.bytes, matrix.bytes) << "threads that start: " << startable;
  }
}

// The text as UTF-16 with its byte-order mark.
std::string utf16(const std::u16string& text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    bytes += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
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

// A source that cannot seek, as a pipe: it gives the first `readable` bytes
// of its text, then fails, or ends when that is all of the text.
struct FailingText {
  std::string text;
  std::size_t readable;
  std::size_t at;
};

std::FILE* open_failing_text(FailingText& source) {
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* out, std::size_t size) -> ssize_t {
    auto& text = *static_cast<FailingText*>(cookie);
    if (text.at == text.text.size()) return 0;
    if (text.at >= text.readable) return -1;
    const std::size_t got = std::min(size, text.readable - text.at);
    std::memcpy(out, text.text.data() + text.at, got);
    text.at += got;
    return static_cast<ssize_t>(got);
  };
  return fopencookie(&source, "rb", functions);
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
        const Failure failure = convert_table(source, destination, Settings{'.', ';', kName},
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
    std::size_t block;
    IndexedBlock indexed;
    const char* first;
    std::string text;
  };
  struct Readers {
    std::vector<TakenRun> runs;  // taken, and not yet done with
    std::size_t block = 0;       // the one the source is in
    std::size_t changes = 0;
    void expect_runs_kept() const {
      for (const TakenRun& run : runs) {
        EXPECT_EQ(run.text, std::string(run.first, run.text.size()));
        EXPECT_EQ(ends_in(run.text, ';'), marked_ends(run.indexed, run.first, run.text.size()));
      }
    }
  } readers;
  constexpr std::size_t kBlocks = 3;
  const auto blocks_changed = [](void* owner, std::size_t left, std::size_t entered) {
    auto& self = *static_cast<Readers*>(owner);
    EXPECT_EQ(self.block, left);
    EXPECT_EQ((left + 1) % kBlocks, entered);
    self.expect_runs_kept();
    std::erase_if(self.runs, [&](const TakenRun& run) { return run.block == entered; });
    self.block = entered;
    ++self.changes;
  };

  auto reader = std::make_unique<TextSource>();
  reader->start(source, 32, ';');
  ASSERT_TRUE(reader->share_taken_text(kBlocks, TakenTextReaders{&readers, blocks_changed}));
  EXPECT_EQ(kBlocks, reader->ring_blocks());
  std::string taken;
  for (;;) {
    const LineRun run = reader->take_lines(INT64_MAX, 16);
    if (run.what == Take::end_of_table) break;
    ASSERT_EQ(Take::lines, run.what);
    readers.runs.push_back({readers.block, run.text, run.first, std::string(run.first, run.last)});
    taken += readers.runs.back().text;
    readers.expect_runs_kept();
  }
  reader->stop_sharing_taken_text();
  std::fclose(source);
  EXPECT_EQ(text, taken);
  // 380 bytes through blocks of 32: the ring went round several times.
  EXPECT_GT(readers.changes, 2 * kBlocks);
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
          convert_table(source, destination, Settings{'.', ';', kName, FileFormat::mat_level5},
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

// A matrix in memory, as Octave's package asks for it.
struct ReadMatrix {
  Failure failure;
  std::int64_t lines = -1;
  std::int32_t columns = -1;
  std::vector<double> data;  // column by column
  bool refuse = false;
};

double* allocate_read_matrix(void* context, std::int64_t lines, std::int32_t columns) {
  auto& matrix = *static_cast<ReadMatrix*>(context);
  if (matrix.refuse) return nullptr;
  matrix.lines = lines;
  matrix.columns = columns;
  matrix.data.assign(static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns), -7.0);
  return matrix.data.data();
}

ReadMatrix read_into_memory(std::FILE* source, char separator, const Tuning& tuning,
                            bool refuse = false) {
  ReadMatrix matrix;
  matrix.refuse = refuse;
  matrix.failure = read_table(source, Settings{separator, ';', kName}, kFileFormatLimits, tuning,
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

TEST(ReadTable, GivesTheFileTransposedWhateverTheThreadsAndSizes) {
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
      for (const std::size_t block_size : {std::size_t{7}, std::size_t{64}, kSourceBlockSize}) {
        const std::string where = text.substr(0, 20) + " threads " + std::to_string(threads) +
                                  " block " + std::to_string(block_size);
        std::FILE* source = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), source);
        std::rewind(source);
        const ReadMatrix matrix =
            read_into_memory(source, ',', Tuning{threads, block_size, block_size, 300});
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

bool always_stop() {
  return true;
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
  EXPECT_EQ(Failure::invalid_data, read("5", kDefaultTuning, false).failure);
  EXPECT_EQ(Failure::source_too_large, read(text, kDefaultTuning, true).failure);
  Tuning stopping{2, 1024, 1024, 300};
  stopping.stop_requested = always_stop;
  const ReadMatrix stopped = read(text, stopping, false);
  EXPECT_EQ(Failure::cannot_read_source, stopped.failure);
  EXPECT_EQ(-1, stopped.lines);  // stopped before the matrix was asked for

  FailingText failing{text, text.size() / 2, 0};
  std::FILE* source = open_failing_text(failing);
  EXPECT_EQ(Failure::cannot_read_source, read_into_memory(source, '.', kDefaultTuning).failure);
  std::fclose(source);
}

// Whatever the threads, a failed run leaves values in source order, and
// never a complete file.
TEST(Table, ReportsFailuresTheSameWayOnEveryThreadCount) {
  const std::string text = repeated("1;2;3\n4;5;6\n", 30000);
  const Matrix complete = convert(text);
  ASSERT_EQ(Failure::none, complete.failure);
  const auto expect_a_beginning = [&](const Matrix& matrix, const std::string& where) {
    ASSERT_GT(matrix.bytes.size(), kValuesOffset) << where;
    EXPECT_LT(matrix.bytes.size(), complete.bytes.size()) << where;
    EXPECT_EQ(complete.bytes.substr(kValuesOffset, matrix.bytes.size() - kValuesOffset),
              matrix.bytes.substr(kValuesOffset))
        << where;
  };
  for (unsigned threads = 1; threads <= 4; ++threads) {
    const Tuning tuning{threads, 4096, 1000, 300};
    const std::string where = "threads " + std::to_string(threads);

    std::FILE* source = std::tmpfile();
    const Matrix too_long = convert_with(source, text, '.', ';',
                                         Limits{20000, kFileFormatLimits.max_delimiters}, tuning);
    std::fclose(source);
    EXPECT_EQ(Failure::source_too_large, too_long.failure) << where;
    expect_a_beginning(too_long, where);

    FailingText failing{text, text.size() / 2, 0};
    source = open_failing_text(failing);
    std::FILE* destination = std::tmpfile();
    const Failure read_failure =
        convert_table(source, destination, Settings{'.', ';', kName}, kFileFormatLimits, tuning);
    const Matrix cut = decode(read_failure, testing::file_contents(destination));
    std::fclose(destination);
    std::fclose(source);
    EXPECT_EQ(Failure::cannot_read_source, cut.failure) << where;
    expect_a_beginning(cut, where);

    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(nullptr, full);
    source = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), source);
    std::rewind(source);
    EXPECT_EQ(Failure::cannot_write_destination,
              convert_table(source, full, Settings{'.', ';', kName}, kFileFormatLimits, tuning))
        << where;
    // A full disk stops the reading at once, not after the whole source.
    EXPECT_LT(std::ftell(source), static_cast<long>(text.size() / 4)) << where;
    std::fclose(source);
    std::fclose(full);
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
  reader.start(source, tuning.block_size, settings.delimiter, nullptr, settings.text_options());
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
  on_each_code_path([&](CodePath path) {
    for (unsigned threads = 1; threads <= 3; ++threads) {
      for (const std::size_t block_size : {1000u, 4099u, 65536u}) {
        for (const bool pipe : {false, true}) {
          const Tuning tuning{threads, block_size, block_size / 3, 1000};
          Settings skipping{',', ';', kName};
          skipping.skip_lines = 3;
          Settings unquoting{',', ',', kName};
          unquoting.skip_lines = 3;
          unquoting.quotes = true;
          const OptionsRun skipped = convert_with_options(header + plain, skipping, tuning, pipe);
          const OptionsRun unquoted =
              convert_with_options(header + quoted, unquoting, tuning, pipe);
          const std::string where = "path " + std::to_string(static_cast<int>(path)) + " threads " +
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
    on_each_code_path([&](CodePath path) {
      for (unsigned threads = 1; threads <= 2; ++threads) {
        ASSERT_EQ(0, std::fesetround(mode));
        std::FILE* source = std::tmpfile();
        const Matrix matrix = convert_with(source, text, '.', ';', kFileFormatLimits,
                                           Tuning{threads, 4099, 1000, 1000});
        std::fclose(source);
        EXPECT_EQ(mode, std::fegetround());
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(expected.file, matrix.bytes)
            << "mode " << mode << " path " << static_cast<int>(path) << " threads " << threads;
      }
    });
  }
}

}  // namespace
}  // namespace zivuvi
