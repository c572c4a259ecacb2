// The line kernel takes exactly the lines it is meant to, and gives the
// reference parser's bits for every field of those it takes.
#include "line_kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "code_path_fixture.h"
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
Outcome run_kernel(const std::string& line, std::int32_t columns, char separator,
                   std::size_t offset = 0) {
  const std::string text =
      std::string(offset, '\n') + line + "\n" + std::string(80, '7') + ";99999e-99999\n";
  const char* const first = text.data() + offset;
  std::vector<double> values(kLineKernelValues);
  const char* next = nullptr;
  const std::int32_t lines = line_kernel()(first, text.data() + text.size(), separator, ';',
                                           columns, values.data(), &next);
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
class LineKernel : public OnCodePath {};

INSTANTIATE_TEST_SUITE_P(Paths, LineKernel, testing::Values(CodePath::avx2, CodePath::avx512),
                         code_path_name);

// Each field of a pair or four, at each edge of what the kernel takes.
TEST_P(LineKernel, TakesThePlainShapesAndLeavesTheRest) {
  const struct {
    const char* field;
    bool taken;
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"+5", true},
      {"5.", true},
      {".5", true},
      {"-.5", true},
      {"1,5", true},
      {"123456789012345", true},     // 15 digits
      {"-1234567890.12345", false},  // 17 bytes
      {"-123456789.12345", true},    // 16 bytes, 14 digits
      {"0.00000000000001", true},    // 15 digits, leading zeros among them
      {"1.5e-03", true},
      {"1E5", true},
      {"-1e+022", true},
      {"1e-22", true},
      {"25e-023", false},  // 10^-23: beyond Clinger's path
      {"1e23", false},
      {"1e0001", false},            // four exponent digits
      {"1234567890123456", false},  // 16 digits
      {"0.000000000000001", false},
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
      {"123456789012e-10", true},   // 16 bytes with an exponent
      {"12345678901234.5", true},   // the point at the 15th byte
      {"1.2345678901e-22", false},  // 10^-32 after the point's digits
      {"--5", false},
      {"5-", false},
      {"0x10", false},
  };
  for (const auto& c : cases) {
    for (const std::string& line : {std::string(c.field) + ";1", "1;" + std::string(c.field),
                                    "2;3;" + std::string(c.field)}) {
      const std::int32_t columns = static_cast<std::int32_t>(split(line).size());
      for (const std::size_t offset : {0u, 5u, 13u}) {
        const Outcome outcome = run_kernel(line, columns, ',', offset);
        EXPECT_EQ(c.taken, outcome.taken) << "\"" << line << "\" at offset " << offset;
        if (outcome.taken) expect_reference_values(line, ',', outcome);
      }
    }
  }
}

// The rows it leaves to the usual rules: a line of fewer or more fields than
// the table, a zero byte, a line without its line feed near the text's end.
TEST_P(LineKernel, LeavesLinesWithRulesOfTheirOwn) {
  EXPECT_TRUE(run_kernel("1;2;3", 3, '.').taken);
  EXPECT_FALSE(run_kernel("1;2", 3, '.').taken);
  EXPECT_FALSE(run_kernel("1;2;3;4", 3, '.').taken);
  EXPECT_FALSE(run_kernel(std::string("1;2\0;3", 6), 3, '.').taken);
  EXPECT_FALSE(run_kernel(std::string("1;2;3\0;4", 8), 3, '.').taken);
  EXPECT_FALSE(run_kernel("", 2, '.').taken);
  const std::string near_end = "1;2\n";
  std::vector<double> values(kLineKernelValues);
  const char* next = nullptr;
  EXPECT_EQ(0, line_kernel()(near_end.data(), near_end.data() + near_end.size(), '.', ';', 2,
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
    const std::string text = c.text + std::string(80, '\n');
    std::vector<double> values(kLineKernelValues);
    const char* next = nullptr;
    const std::int32_t lines = line_kernel()(text.data(), text.data() + text.size(), '.', ';',
                                             c.columns, values.data(), &next);
    EXPECT_EQ(c.lines, lines) << c.text;
  }
  // A long run of one-column lines: as many as the values hold.
  std::string many;
  for (int i = 0; i < 1000; ++i)
    many += std::to_string(i) + "\n";
  std::vector<double> values(kLineKernelValues);
  const char* next = nullptr;
  const std::int32_t lines =
      line_kernel()(many.data(), many.data() + many.size(), '.', ';', 1, values.data(), &next);
  ASSERT_EQ(kLineKernelValues, lines);
  for (std::int32_t i = 0; i < lines; ++i)
    EXPECT_EQ(static_cast<double>(i), values[static_cast<std::size_t>(i)]);
  EXPECT_EQ(many.substr(0, static_cast<std::size_t>(next - many.data())),
            many.substr(0, many.find(std::to_string(lines) + "\n")));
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
    std::vector<double> values(kLineKernelValues);
    const char* next = nullptr;
    const std::int32_t fields = piece_kernel()(c.piece.data(), c.piece.data() + c.piece.size(), ',',
                                               ';', c.wanted, values.data(), &next);
    EXPECT_EQ(c.fields, fields) << c.piece;
    if (fields == 0) continue;
    std::string converted(c.piece.data(), next);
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
    const Outcome outcome = run_kernel(line, columns, ',', random() % 32);
    if (outcome.taken) {
      ++taken;
      expect_reference_values(line, ',', outcome);
    }
  }
  // The draw is mostly plain: a kernel that takes nothing proves nothing.
  EXPECT_GT(taken, 1000);
}

}  // namespace
}  // namespace zivuvi
