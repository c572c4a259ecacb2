// The row rules, straight into a vector: a line in memory and the same line
// read in pieces, as one too long for the block is, give the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "code_path_fixture.h"
#include "indexed_text.h"
#include "line_converter.h"

namespace zivuvi {
namespace {

struct Values {
  std::vector<double> values;
};

void append_value(Values& sink, double value) {
  sink.values.push_back(value);
}

std::vector<double> in_memory(const std::string& line, std::int32_t columns, LinePlace place = {},
                              char decimal_separator = ',') {
  Values sink;
  const IndexedText text(line, ';');
  convert_lines(text.block(), text.first(), text.last(), columns,
                make_field_rules(decimal_separator, ';'), sink, place);
  return sink.values;
}

// Through a block of one byte: every line but a blank one is longer than the
// block. Returns
// the values and what is left of the text after the line.
std::pair<std::vector<double>, std::string> in_pieces(const std::string& text, std::int32_t columns,
                                                      LinePlace place = {}) {
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  TextSource source;
  source.start(file, 1, ';');
  Values sink;
  EXPECT_TRUE(source.refill());
  EXPECT_EQ(Take::long_line, source.take_lines(1, 1).what) << text;
  EXPECT_TRUE(convert_long_line(source, columns, make_field_rules(',', ';'), sink, 0, place));
  std::string rest;
  do {
    rest.append(source.next(), source.end());
    source.take_to(source.end());
  } while (source.refill() && source.next() != source.end());
  std::fclose(file);
  return {sink.values, rest};
}

TEST(LineConverter, GivesExactlyTheColumnsOfTheTableOnBothPaths) {
  using namespace std::string_literals;
  const struct {
    std::string line;
    std::int32_t columns;
    std::vector<double> values;
  } cases[] = {
      {"1,5;2;3\n", 2, {1.5, 2}},
      {"1,5;2;3\n", 4, {1.5, 2, 3, 0}},
      {"7\n", 3, {7, 0, 0}},
      {"\n", 2, {0, 0}},
      {";;4\n", 3, {0, 0, 4}},
      {"1;\0"
       "2;3\n"s,
       3,
       {1, 0, 0}},
      {"abc;-;+INF\n", 3, {0, -0.0, 1.0 / 0.0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.values, in_memory(c.line, c.columns)) << c.line;
    if (c.line == "\n") continue;
    const auto [values, rest] = in_pieces(c.line + "9;9\n", c.columns);
    EXPECT_EQ(c.values, values) << c.line;
    // The whole line is passed over, and nothing after it.
    EXPECT_EQ("9;9\n", rest) << c.line;
  }
}

// A number followed by text reads as the number alone, and is counted, so
// that a user who gave the wrong separator hears of it; white space after
// the number is no text. In memory and in pieces alike.
TEST(LineConverter, CountsFieldsWithTextAfterTheirNumber) {
  const struct {
    std::string line;
    std::int64_t with_text_after;
    std::int32_t first_column;  // from 1; 0 for none
    std::string shown;
    std::int64_t without_number;
  } cases[] = {
      {"1,5;2;3\n", 0, 0, "", 0},
      {"1,5 ; 2\t;3 \r\n", 0, 0, "", 0},
      {"1.5;2;3\n", 0, 0, "", 0},           // the point is always the point
      {"7;1,5,3;2\n", 1, 2, "1,5,3", 0},    // thousands, or the wrong separator
      {"7;1.234,5\n", 1, 2, "1.234,5", 0},  // both marks
      {"12 V;2\n", 1, 1, "12 V", 0},
      {"  4e;5e+;6e-2x\n", 3, 1, "4e", 0},  // an exponent mark without digits
      {"-INFINITY;+NANx\n", 2, 1, "-INFINITY", 0},
      {"abc;1,5;x1\n", 0, 0, "", 2},
      {"1;2;3;4x5\n", 0, 0, "", 0},  // beyond the columns: dropped as a field
      {"1;2;3 and then a very long unit\n", 1, 3, "3 and then a very long un", 0},
  };
  for (const auto& c : cases) {
    DroppedData in_memory_dropped;
    in_memory(c.line, 3, {&in_memory_dropped, 1});
    DroppedData in_pieces_dropped;
    in_pieces(c.line, 3, {&in_pieces_dropped, 1});
    for (const DroppedData* dropped : {&in_memory_dropped, &in_pieces_dropped}) {
      const bool pieces = dropped == &in_pieces_dropped;
      EXPECT_EQ(c.with_text_after, dropped->fields_with_text_after_number) << c.line << pieces;
      EXPECT_EQ(c.without_number, dropped->fields_without_number) << c.line << pieces;
      if (c.with_text_after == 0) continue;
      EXPECT_EQ(1, dropped->first_line_with_text_after_number) << c.line;
      EXPECT_EQ(c.first_column - 1, dropped->first_column_with_text_after_number) << c.line;
    }
    // Read in pieces, the field is never whole in memory to be shown.
    EXPECT_EQ(c.shown, std::string(in_memory_dropped.first_text_after_number,
                                   in_memory_dropped.first_text_after_number_length))
        << c.line;
  }
  // A space that marks the decimals is no white space before the number.
  DroppedData spaced;
  EXPECT_EQ((std::vector<double>{0.5, 1.5, 2.5, 0}),
            in_memory(" 5;1 5;2 5 x\n", 4, {&spaced, 1}, ' '));
  EXPECT_EQ(1, spaced.fields_with_text_after_number);
  // The header's words may start with a digit: the first line is not counted.
  DroppedData header;
  in_memory("2nd run;3rd run\n", 2, {&header, 0});
  EXPECT_EQ(0, header.fields_with_text_after_number);
}

// Lines wider than the line kernel takes go to the piece kernel a run of
// fields at a time: the values, and what is dropped and where, are the
// usual way's (the portable path's) for plain lines and for lines that are
// short, long, or hold fields the kernel refuses, before and after it gives
// up on them.
TEST(LineConverter, GivesWideLinesTheUsualWaysValues) {
  constexpr std::int32_t kColumns = 600;
  const auto line_of = [](std::int32_t fields, auto field) {
    std::string line;
    for (std::int32_t i = 0; i < fields; ++i) {
      if (i != 0) line += ';';
      line += field(i);
    }
    line += '\n';
    return line;
  };
  const auto plain = [](std::int32_t i) {
    const char* const kinds[] = {"-1234,5678901", "1,5e-03", "42", "0,25", "", "7e+300"};
    return std::string(kinds[i % 6]) + (i % 7 == 0 ? std::to_string(i) : "");
  };
  std::string text = line_of(kColumns, plain);
  text += line_of(kColumns - 100, plain);          // short: zeros after it
  text += line_of(kColumns + 5, plain);            // long: its last fields dropped
  text += line_of(kColumns, [&](std::int32_t i) {  // refused now and then
    return i == 300 ? std::string("abc") : i == 450 ? std::string("12 V") : plain(i);
  });
  for (int line = 0; line < 6; ++line)  // refused until it gives up
    text += line_of(kColumns, [](std::int32_t i) {
      return std::string(static_cast<std::size_t>(1 + i % 3), 'x');
    });
  text += line_of(kColumns, plain);

  const auto convert = [&](const Kernels& kernels, DroppedData& dropped) {
    Values sink;
    const IndexedText indexed(text, ';');
    convert_lines(indexed.block(), indexed.first(), indexed.last(), kColumns,
                  make_field_rules(',', ';', false, kernels), sink, {&dropped, 1});
    return sink.values;
  };
  DroppedData usual_dropped;
  const std::vector<double> usual = convert(*kernels_of(CodePath::portable), usual_dropped);
  ASSERT_EQ(11u * kColumns, usual.size());
  EXPECT_EQ(-1234.5678901, usual[6]);
  EXPECT_EQ(0.0, usual[2 * kColumns - 1]);
  on_each_code_path([&](const Kernels& kernels) {
    SCOPED_TRACE(name_of(kernels.path));
    DroppedData dropped;
    const std::vector<double> values = convert(kernels, dropped);
    ASSERT_EQ(usual.size(), values.size());
    for (std::size_t i = 0; i < usual.size(); ++i) {
      if (std::memcmp(&usual[i], &values[i], sizeof usual[i]) != 0) {
        ADD_FAILURE() << "line " << i / kColumns << ", column " << i % kColumns << ": " << values[i]
                      << " where " << usual[i];
        break;
      }
    }
    EXPECT_EQ(usual_dropped.lines_with_more_fields, dropped.lines_with_more_fields);
    EXPECT_EQ(usual_dropped.first_line_with_more_fields, dropped.first_line_with_more_fields);
    EXPECT_EQ(usual_dropped.fields_without_number, dropped.fields_without_number);
    EXPECT_EQ(usual_dropped.first_line_without_number, dropped.first_line_without_number);
    EXPECT_EQ(usual_dropped.first_column_without_number, dropped.first_column_without_number);
    EXPECT_EQ(usual_dropped.fields_with_text_after_number, dropped.fields_with_text_after_number);
    EXPECT_EQ(usual_dropped.first_column_with_text_after_number,
              dropped.first_column_with_text_after_number);
  });
  EXPECT_EQ(300, usual_dropped.first_column_without_number);
  EXPECT_EQ(450, usual_dropped.first_column_with_text_after_number);
}

}  // namespace
}  // namespace zivuvi
