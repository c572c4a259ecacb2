// The line kernel takes exactly the lines it is meant to, and gives the
// reference parser's bits for every field of those it takes.
#include "line_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "code_path_fixture.h"
#include "indexed_text.h"
#include "reference_number.h"

namespace zivuvi {
namespace {

struct Outcome {
  bool taken;
  std::vector<double> values;
};

// The line, then a line the kernel leaves after it, as in a chunk, so that
// the kernel has room to read ahead; `offset` bytes before it move it
// against the words.
Outcome run_kernel(LineKernel kernel, const std::string& line, std::int32_t columns, char separator,
                   std::size_t offset = 0) {
  const IndexedText text(
      std::string(offset, '\n') + line + "\n" + std::string(80, '7') + ";99999e-99999\n", ';');
  const char* const first = text.first() + offset;
  std::vector<double> values(kLineKernelValues);
  const char* next = nullptr;
  const std::int32_t lines =
      kernel(text.block(), first, text.last(), separator, columns, values.data(), &next);
  EXPECT_LE(lines, 1) << line;
  if (lines == 1) {
    EXPECT_EQ(first + line.size() + 1, next) << line;
  }
  values.resize(static_cast<std::size_t>(columns));
  return {lines == 1, values};
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ';') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

void expect_reference_values(const std::string& line, char separator, const Outcome& outcome) {
  const std::vector<std::string> fields = split(line);
  ASSERT_EQ(fields.size(), outcome.values.size()) << line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(reference::parse(fields[i], separator)),
              std::bit_cast<std::uint64_t>(outcome.values[i]))
        << "field \"" << fields[i] << "\" of \"" << line << "\"";
  }
}

// Every vector path the processor runs.
class LineKernel : public OnCodePath {
 protected:
  zivuvi::LineKernel lines_kernel() const { return kernels().line_kernels.convert_lines; }
  Outcome run(const std::string& line, std::int32_t columns, char separator,
              std::size_t offset = 0) const {
    return run_kernel(lines_kernel(), line, columns, separator, offset);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, LineKernel, testing::Values(CodePath::avx2, CodePath::avx512),
                         code_path_name);

// Each field of a pair or four, at each edge of what the kernel takes.
TEST_P(LineKernel, TakesThePlainShapesAndLeavesTheRest) {
  const std::string zeros29(29, '0');
  const std::string thirty_two = "0." + zeros29 + "1";
  const std::string thirty_three = "-0." + zeros29 + "1";
  const std::string nineteen_nines(19, '9');
  const std::string twenty_digits = nineteen_nines + "0";
  const std::string trailing_zeros = "0.1234567890123456789" + std::string(11, '0');
  const struct {
    std::string field;
    bool taken;
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"+5", true},
      {"5.", true},
      {".5", true},
      {"-.5", true},
      {"1,5", true},
      {"123456789012345", true},    // 15 digits
      {"-1234567890.12345", true},  // 17 bytes: the 32-byte way
      {"-123456789.12345", true},   // 16 bytes, 14 digits
      {"0.00000000000001", true},   // 15 digits, leading zeros among them
      {"1.5e-03", true},
      {"1E5", true},
      {"-1e+022", true},
      {"1e-22", true},
      {"25e-023", true},  // 10^-23: beyond Clinger's path, within Eisel and Lemire's
      {"1e23", true},
      {"1e0001", true},            // four exponent digits: the quick path, alone
      {"1234567890123456", true},  // 16 digits: the 32-byte way
      {"0.000000000000001", true},
      {"1e", false},
      {"1e-", false},
      {"e5", false},
      {"", false},
      {".", false},
      {"-", false},
      {"1.5.3", false},
      {"1.5,3", false},
      {"1,5,3", false},
      {"+INF", false},
      {" 5", false},
      {"5 ", false},
      {"1e5e5", false},
      {"1e+-1", false},
      {"1e-+1", false},
      {"1e1-", false},
      {"1e-000", true},
      {"5.E00", true},
      {"-.5e1", true},
      {"123456789012e-10", true},  // 16 bytes with an exponent
      {"12345678901234.5", true},  // the point at the 15th byte
      {"1.2345678901e-22", true},  // 10^-32 after the point's digits
      {"--5", false},
      {"5-", false},
      {"0x10", false},
      {"-0.12345678901234567", true},  // %.17g
      {"-1.2345678901234567e-05", true},
      {"0.00080863123885009961", true},  // leading zeros
      {"1.2345678901234567e+300", true},
      {"1.2345678901234567e-300", true},
      {"1.7976931348623157e+308", false},  // beyond Eisel and Lemire's range
      {"2.2250738585072014e-308", false},
      {"1e-400", true},  // the quick path and its range rules, alone
      {"0e-400", true},
      {"-0.0000000000000000", true},
      {thirty_two, true},  // 32 bytes
      {thirty_three, false},
      {nineteen_nines, true},  // 19 digits
      {"-" + nineteen_nines + ".e-5", true},
      {twenty_digits, false},   // 20 significant digits
      {trailing_zeros, false},  // their zeros count
      {"12345678901234567e0001", false},
      {"1234567890123456.7.8", false},
      {"12345678901234567-", false},
      {"+12345678901234567E+1", true},
      {"12345678901234567e", false},
      {"1234567890,1234567", true},
  };
  for (const auto& c : cases) {
    for (const std::string& line : {c.field + ";1", "1;" + c.field, "2;3;" + c.field,
                                    c.field + ";" + c.field + ";" + c.field}) {
      const std::int32_t columns = static_cast<std::int32_t>(split(line).size());
      for (const std::size_t offset : {0u, 5u, 13u, 31u}) {
        const Outcome outcome = run(line, columns, ',', offset);
        EXPECT_EQ(c.taken, outcome.taken) << "\"" << line << "\" at offset " << offset;
        if (outcome.taken) expect_reference_values(line, ',', outcome);
      }
    }
  }
}

// The rows it leaves to the usual rules: a line of fewer or more fields than
// the table, a zero byte, a line without its line feed near the text's end.
TEST_P(LineKernel, LeavesLinesWithRulesOfTheirOwn) {
  EXPECT_TRUE(run("1;2;3", 3, '.').taken);
  EXPECT_FALSE(run("1;2", 3, '.').taken);
  EXPECT_FALSE(run("1;2;3;4", 3, '.').taken);
  EXPECT_FALSE(run(std::string("1;2\0;3", 6), 3, '.').taken);
  EXPECT_FALSE(run(std::string("1;2;3\0;4", 8), 3, '.').taken);
  EXPECT_FALSE(run("", 2, '.').taken);
  const IndexedText near_end("1;2\n", ';');
  std::vector<double> values(kLineKernelValues);
  const char* next = nullptr;
  EXPECT_EQ(0, lines_kernel()(near_end.block(), near_end.first(), near_end.last(), '.', 2,
                              values.data(), &next));
}

// Many lines at a call, up to the first it leaves: lines of one column too,
// and no more values than it has room for.
TEST_P(LineKernel, TakesTheLinesBeforeTheFirstItLeaves) {
  const struct {
    std::string text;
    std::int32_t columns;
    std::int32_t lines;
  } cases[] = {
      {"1;2\n3;4\n5;6\n7;x\n8;9\n", 2, 3},
      {"1;2\n3;4\n5;6;7\n8;9\n", 2, 2},
      {"1;2\n3\n8;9\n", 2, 1},
      {"1;2\n3\n4\n8;9\n", 2, 1},
      {std::string("1;2\n\0"
                   "3;4\n",
                   9),
       2, 1},
      {"1\n2\n3\n\n4\n", 1, 3},
      {std::string("1;2\n3;4\n5;\0"
                   "6\n7;8\n",
                   17),
       2, 2},
      {"x;2\n3;4\n", 2, 0},
  };
  for (const auto& c : cases) {
    const IndexedText text(c.text + std::string(80, '\n'), ';');
    std::vector<double> values(kLineKernelValues);
    const char* next = nullptr;
    const std::int32_t lines = lines_kernel()(text.block(), text.first(), text.last(), '.',
                                              c.columns, values.data(), &next);
    EXPECT_EQ(c.lines, lines) << c.text;
  }
  // A long run of one-column lines: as many as the values hold.
  std::string lines_of_one;
  for (int i = 0; i < 1000; ++i)
    lines_of_one += std::to_string(i) + "\n";
  const IndexedText many(lines_of_one, ';');
  std::vector<double> values(kLineKernelValues);
  const char* next = nullptr;
  const std::int32_t lines =
      lines_kernel()(many.block(), many.first(), many.last(), '.', 1, values.data(), &next);
  ASSERT_EQ(kLineKernelValues, lines);
  for (std::int32_t i = 0; i < lines; ++i)
    EXPECT_EQ(static_cast<double>(i), values[static_cast<std::size_t>(i)]);
  EXPECT_EQ(lines_of_one.substr(0, static_cast<std::size_t>(next - many.first())),
            lines_of_one.substr(0, lines_of_one.find(std::to_string(lines) + "\n")));
}

// A long line, or a piece of one: the fields that a delimiter ends, up to the
// first it leaves or a line feed, and no more than wanted.
TEST_P(LineKernel, TakesTheFieldsOfAPiece) {
  const std::string tail(80, '7');
  const struct {
    std::string piece;
    std::int32_t wanted;
    std::int32_t fields;
  } cases[] = {
      {"1;2;3;4;" + tail, 100, 4},   {"1;2;3;4;" + tail, 3, 3}, {"1;2;x;4;" + tail, 100, 2},
      {"1;-2,5e-3;" + tail, 100, 2}, {";1;" + tail, 100, 0},    {"1;2\n3;4;" + tail, 100, 1},
  };
  for (const auto& c : cases) {
    const IndexedText piece(c.piece, ';');
    std::vector<double> values(kLineKernelValues);
    const char* next = nullptr;
    const std::int32_t fields = kernels().line_kernels.convert_piece(
        piece.block(), piece.first(), piece.last(), ',', c.wanted, values.data(), &next);
    EXPECT_EQ(c.fields, fields) << c.piece;
    if (fields == 0) continue;
    std::string converted(piece.first(), next);
    converted.pop_back();  // the last delimiter
    Outcome outcome{true, values};
    outcome.values.resize(static_cast<std::size_t>(fields));
    expect_reference_values(converted, ',', outcome);
  }
}

// Fields of every length up to 17 bytes, straddling the 32-byte words the
// line is scanned in, with lines up to more than a word and many fields:
// every value the reference's bits.
TEST_P(LineKernel, GivesTheReferenceBitsForRandomPlainFields) {
  std::mt19937_64 random(17);
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    const auto columns = static_cast<std::int32_t>(2 + random() % 40);
    std::string line;
    for (std::int32_t column = 0; column < columns; ++column) {
      if (column != 0) line += ';';
      if (random() % 3 == 0) line += "-+"[random() % 2];
      const auto digits = static_cast<int>(1 + random() % 16);
      const auto point = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 2));
      for (int d = 0; d < digits; ++d) {
        if (d == point) line += random() % 2 ? '.' : ',';
        line += static_cast<char>('0' + random() % 10);
      }
      if (random() % 3 == 0) {
        line += "eE"[random() % 2];
        if (random() % 2) line += "-+"[random() % 2];
        line += std::to_string(random() % 30);
      }
    }
    const Outcome outcome = run(line, columns, ',', random() % 32);
    if (outcome.taken) {
      ++taken;
      expect_reference_values(line, ',', outcome);
    }
  }
  // The draw is mostly plain: a kernel that takes nothing proves nothing.
  EXPECT_GT(taken, 1000);
}

// Long fields as programs print doubles, and digit runs of every length
// around 16 and 19 with the point anywhere, straddling the words and mixed
// with short fields, so that the kernel goes back and forth between its
// ways: every value the reference's bits, and the lines of doubles printed
// in full taken.
TEST_P(LineKernel, GivesTheReferenceBitsForLongFields) {
  std::mt19937_64 random(19);
  int printed_lines = 0;
  int printed_taken = 0;
  for (int round = 0; round < 20000; ++round) {
    const bool printed = round % 2 == 0;
    const auto columns = static_cast<std::int32_t>(1 + random() % 24);
    std::string line;
    for (std::int32_t column = 0; column < columns; ++column) {
      if (column != 0) line += ';';
      if (printed) {
        // Magnitudes from 1e-30 to 1e30, as %.17g writes them.
        const double magnitude = std::ldexp(static_cast<double>(random() >> 11) * 0x1p-53,
                                            static_cast<int>(random() % 200) - 100);
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", random() % 2 ? -magnitude : magnitude);
        line += text;
        continue;
      }
      if (random() % 4 == 0) line += "-+"[random() % 2];
      const auto digits =
          static_cast<int>(random() % 4 == 0 ? 1 + random() % 4 : 14 + random() % 8);
      const auto point = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 2));
      const auto zeros = static_cast<int>(random() % 3 == 0 ? random() % 8 : 0);
      for (int d = 0; d < digits; ++d) {
        if (d == point) line += random() % 2 ? '.' : ',';
        line += static_cast<char>(d < zeros ? '0' : '0' + random() % 10);
      }
      if (random() % 3 == 0) {
        line += "eE"[random() % 2];
        if (random() % 2) line += "-+"[random() % 2];
        line += std::to_string(random() % 350);
      }
    }
    const Outcome outcome = run(line, columns, ',', random() % 64);
    if (outcome.taken) expect_reference_values(line, ',', outcome);
    if (printed) {
      ++printed_lines;
      printed_taken += outcome.taken ? 1 : 0;
    }
  }
  EXPECT_EQ(printed_lines, printed_taken);
}

// The AVX-512 path gives way to AVX2's only on a processor that lowers its
// clock for it and for lines whose fields its lanes mostly leave: a quarter
// of them or more, among enough fields to tell.
TEST(KernelsForFields, TradeAvx512OnlyForLongFieldsWhereTheClockDrops) {
  const Kernels* const avx512 = kernels_of(CodePath::avx512);
  if (avx512 == nullptr) GTEST_SKIP() << "this processor does not run the path";
  const auto lines = [](const std::string& fields, int count) {
    std::string text;
    for (int line = 0; line < count; ++line)
      text += fields;
    return text;
  };
  const std::string full = "-0.070314843727085963;149097.32470260106";
  const struct {
    const char* what;
    std::string sample;
    bool lowers_clock;
    CodePath expected;
  } cases[] = {
      {"long fields", lines(full + "\n", 40), true, CodePath::avx2},
      {"a quarter long", lines("1.5;-2;0.25;" + full.substr(0, 21) + "\n", 40), true,
       CodePath::avx2},
      {"long fields in CR LF lines", lines(full + "\r\n", 40), true, CodePath::avx2},
      {"fewer long than a quarter", lines("1.5;-2;0.25;7;" + full.substr(0, 21) + "\n", 40), true,
       CodePath::avx512},
      {"short fields", lines("1.5;-2;0.25;17\n", 40), true, CodePath::avx512},
      {"too few fields to tell", lines(full + "\n", 20), true, CodePath::avx512},
      {"long fields, the clock kept", lines(full + "\n", 40), false, CodePath::avx512},
  };
  for (const auto& c : cases) {
    const char* const sample = c.sample.data();
    EXPECT_EQ(
        c.expected,
        kernels_for_fields(*avx512, sample, sample + c.sample.size(), ';', c.lowers_clock).path)
        << c.what;
  }
  const std::string long_fields = lines(full + "\n", 40);
  for (const CodePath path : {CodePath::portable, CodePath::avx2}) {
    const Kernels* const kernels = kernels_of(path);
    EXPECT_EQ(path, kernels_for_fields(*kernels, long_fields.data(),
                                       long_fields.data() + long_fields.size(), ';', true)
                        .path);
  }
}

}  // namespace
}  // namespace zivuvi
