// Conversions on several threads and code paths, and with sizes of block
// and chunk that put every line, field and line end across an edge: always
// the file of one thread and of the plain model.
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

// Every code path gives the model's file: tables whose lines the line kernel
// takes, with lines it must leave (ragged, blank, a zero byte, CR LF, values
// it does not take) among them, and values printed in full, which it takes
// its other way, across chunk and block edges; and lines of 3000 fields,
// longer than the blocks, which go in pieces. Also with the kernels left to
// the conversion, which may trade them after the first line (and does for
// the table of values mostly printed in full, on some processors).
TEST(Table, GivesTheSameFileOnEveryCodePath) {
  std::mt19937_64 random(29);
  const char* const odd_fields[] = {
      "", "1234567890123456", "1e23", "+INF", " 5", "1,5,3", "-0", "1e", "5."};
  const auto table = [&](int lines, int columns, unsigned in_full_of_8) {
    std::string text;
    for (int line = 0; line < lines; ++line) {
      const int fields = random() % 50 == 0 ? static_cast<int>(random() % 25) : columns;
      for (int field = 0; field < fields; ++field) {
        if (field != 0) text += ';';
        if (random() % 40 == 0) {
          text += odd_fields[random() % std::size(odd_fields)];
          continue;
        }
        if (random() % 8 < in_full_of_8) {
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
  const std::string usual = table(6000, 20, 1);
  const std::string wide = table(40, 3000, 1);
  const std::string mostly_in_full = table(1000, 20, 7);
  for (const std::string* table_text : {&usual, &wide, &mostly_in_full}) {
    const std::string& text = *table_text;
    const reference::Conversion expected =
        reference::convert(text, ',', ';', kName, 1 << 22, false);
    ASSERT_TRUE(expected.valid);
    const auto convert_on = [&](const Kernels* kernels) {
      for (unsigned threads = 1; threads <= 3; ++threads) {
        for (const std::size_t block_size : {1000u, 4099u, 65536u}) {
          for (const bool pipe : {false, true}) {
            Tuning tuning{threads, block_size, block_size / 3, 1000};
            tuning.kernels = kernels;
            std::FILE* source = std::tmpfile();
            const Matrix matrix =
                convert_with(source, text, ',', ';', kFileFormatLimits, tuning, false, pipe);
            std::fclose(source);
            EXPECT_EQ(expected.file, matrix.bytes)
                << text.size() << " bytes, path "
                << (kernels != nullptr ? name_of(kernels->path) : "of the conversion's choice")
                << " threads " << threads << " block " << block_size
                << (pipe ? " into a pipe" : "");
          }
        }
      }
    };
    on_each_code_path([&](const Kernels& kernels) { convert_on(&kernels); });
    if (table_text == &mostly_in_full) convert_on(nullptr);
  }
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
    const Failure read_failure = convert_table(source, destination, Settings{{'.', ';'}, {kName}},
                                               kFileFormatLimits, tuning);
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
              convert_table(source, full, Settings{{'.', ';'}, {kName}}, kFileFormatLimits, tuning))
        << where;
    // A full disk stops the reading at once, not after the whole source.
    EXPECT_LT(std::ftell(source), static_cast<long>(text.size() / 4)) << where;
    std::fclose(source);
    std::fclose(full);
  }
}

// -v7.3 loads libhdf5 beside the conversion once told that its threads
// have started: every way a table goes must tell it, once, or the load
// would come after the values.
TEST(Table, TellsThatItsThreadsStartedOnEveryWay) {
  const std::string small = "1;2\n3;4\n";
  const std::string large = repeated("1.5;2;-3e4\n", 5000);
  for (const std::string* text : {&small, &large}) {
    for (unsigned threads : {1u, 3u}) {
      for (const bool pipe : {false, true}) {
        int told = 0;
        Tuning tuning{threads, 4096, 512, 256};
        tuning.threads_started = {[](void* context) { ++*static_cast<int*>(context); }, &told};
        std::FILE* source = std::tmpfile();
        const Matrix matrix =
            convert_with(source, *text, '.', ';', kFileFormatLimits, tuning, false, pipe);
        std::fclose(source);
        const std::string where = std::to_string(text->size()) + " bytes, " +
                                  std::to_string(threads) + " threads" +
                                  (pipe ? ", into a pipe" : "");
        EXPECT_EQ(Failure::none, matrix.failure) << where;
        EXPECT_EQ(1, told) << where;
      }
    }
  }
}

}  // namespace
}  // namespace zivuvi
