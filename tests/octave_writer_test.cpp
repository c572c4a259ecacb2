/*
 * Checks the files that OctaveWriter produces byte for byte, in Octave's binary format and MAT
 * level 5, and the limits on names and value counts. Most cases go through written(), which starts
 * a file, appends the values, finishes it with the dimensions and reads it back. The dimensions
 * stand before the values in the file, yet on this path they are given only at the end; one test
 * gives them at the start and expects the same bytes. Expected files are put together from le32
 * and le64.
 */
#include "octave_writer.h"

#include <gtest/gtest.h>

#include "file_contents.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zivuvi {
namespace {

// columns comes before lines, as in the header. A column of the table becomes a row of the matrix:
// 1 to 6 with 2 columns and 3 lines is a matrix of 2 rows and 3 columns, whose column-major order
// is just the order of appending.
std::string written(const char* name, const std::vector<double>& values, std::int32_t columns,
                    std::int32_t lines, FileFormat format = FileFormat::octave_binary) {
  std::FILE* file = std::tmpfile();
  OctaveWriter writer;
  start_octave_file(writer, file, name, format);
  for (const double value : values)
    append_value(writer, value);
  // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a function
  // that returns a string.
  EXPECT_TRUE(finish_octave_file(writer, columns, lines));
  // Read before fclose, which deletes a tmpfile.
  std::string bytes = testing::file_contents(file);
  std::fclose(file);
  return bytes;
}

// Shifting takes the lowest byte first whatever the host's byte order: 1.0 is 0x3FF0000000000000
// and ends in f0 3f.
std::string le64(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes += static_cast<char>(bits >> (8 * i));
  return bytes;
}

using namespace std::string_literals;

TEST(OctaveWriter, WritesTheThreeByTwoExampleByteForByte) {
  const std::string bytes = written("x", {1, 2, 3, 4, 5, 6}, 2, 3);
  const std::string expected =
      "Octave-1-L\0"s
      "\x01\0\0\0x"s
      "\0\0\0\0\0\xff"s
      "\x06\0\0\0matrix"s
      "\xfe\xff\xff\xff"s
      "\x02\0\0\0\x03\0\0\0\x07"s +
      le64(1) + le64(2) + le64(3) + le64(4) + le64(5) + le64(6);
  // The header is 11 + 5 + 6 + 10 + 4 + 9 = 45 bytes with a one-letter name, and six values add
  // 48.
  EXPECT_EQ(93u, bytes.size());
  EXPECT_EQ(expected, bytes);
  EXPECT_EQ("\x00\x00\x00\x00\x00\x00\xf0\x3f"s, bytes.substr(45, 8));
}

// Without the name the header takes 44 bytes, so all that follows the name shifts by its length.
// 200000 is 0x30D40, which fills three bytes of the length field.
TEST(OctaveWriter, WritesTheNameByteForByteWhateverItsLength) {
  for (const std::string& name : {"my var"s, "1st"s, std::string(200000, 'n')}) {
    const std::string bytes = written(name.c_str(), {-0.0}, 1, 1);
    ASSERT_EQ(44 + name.size() + 8, bytes.size());
    const auto n = static_cast<std::uint32_t>(name.size());
    EXPECT_EQ(std::string({static_cast<char>(n), static_cast<char>(n >> 8),
                           static_cast<char>(n >> 16), static_cast<char>(n >> 24)}),
              bytes.substr(11, 4));
    EXPECT_EQ(name, bytes.substr(15, name.size()));
    EXPECT_EQ("\x01\0\0\0\x01\0\0\0\x07"s, bytes.substr(35 + name.size(), 9));
    EXPECT_EQ(le64(-0.0), bytes.substr(44 + name.size()));
  }
}

TEST(OctaveWriter, KeepsValuesInOrderPastTheBuffer) {
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i)
    values.push_back(i * 0.5);
  const std::string bytes = written("v", values, 4, 25000);
  ASSERT_EQ(45u + 8u * values.size(), bytes.size());
  for (std::size_t i = 0; i < values.size(); i += 9973) {
    EXPECT_EQ(le64(values[i]), bytes.substr(45 + 8 * i, 8)) << i;
  }
  EXPECT_EQ(le64(values.back()), bytes.substr(bytes.size() - 8));
}

TEST(OctaveWriter, KeepsTheThreadsChunksInOrderWithSingleValues) {
  // Chunks below and above the size that goes out without the buffer, and
  // values appended one by one between them: every value in its place.
  std::FILE* file = std::tmpfile();
  OctaveWriter writer;
  start_octave_file(writer, file, "c", FileFormat::octave_binary);
  std::vector<double> values;
  std::vector<unsigned char> chunk;
  for (const std::size_t count : {3u, 20000u, 1u, 8192u, 8191u, 40000u, 0u, 5u}) {
    // A value's number is its place in the file, with 0.25 added when it was appended singly:
    // 0.25, 1, 2, 3, 4.25 and so on. A lost, doubled or swapped value therefore shows.
    append_value(writer, static_cast<double>(values.size()) + 0.25);
    values.push_back(static_cast<double>(values.size()) + 0.25);
    chunk.resize(count * kValueSize);
    // Taken after the resize, which may move the chunk's memory. The next round overwrites the
    // same memory, so write_stored_values must be done with it on return.
    StoredValues stored{chunk.data(), 0};
    for (std::size_t i = 0; i < count; ++i) {
      append_value(stored, static_cast<double>(values.size()));
      values.push_back(static_cast<double>(values.size()));
    }
    write_stored_values(writer, stored);
  }
  ASSERT_TRUE(finish_octave_file(writer, 1, static_cast<std::int32_t>(values.size())));
  const std::string bytes = testing::file_contents(file);
  std::fclose(file);
  ASSERT_EQ(45u + 8u * values.size(), bytes.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(le64(values[i]), bytes.substr(45 + 8 * i, 8)) << i;
}

// Linux's /dev/full opens normally and fails each write for lack of space. A single value can wait
// in a buffer, so finish_octave_file must flush and report the failure.
TEST(OctaveWriter, ReportsAFullDisk) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  OctaveWriter writer;
  start_octave_file(writer, full, "x");
  append_value(writer, 1.0);
  EXPECT_FALSE(finish_octave_file(writer, 1, 1));
  std::fclose(full);
}

std::string le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i)
    bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// The layout of MathWorks' "MAT-File Format" (level 5), spelt out by hand.
std::string mat_file(const std::string& name, std::uint32_t rows, std::uint32_t columns,
                     const std::vector<double>& values) {
  std::string text = "MATLAB 5.0 MAT-file, written by zivuvi 1.0";
  text.resize(116, ' ');
  // Rounds up to a multiple of 8: 1 and 8 give 8, 9 gives 16. The name's own tag still holds the
  // unpadded length.
  const std::size_t padded_name = (name.size() + 7) / 8 * 8;
  std::string bytes = text + std::string(8, '\0') + "\x00\x01IM"s;
  // The 48 bytes are flags and dimensions at 16 each, and the 8-byte tags of name and values. For
  // "x" and six values the element is 48 + 8 + 48 = 104, and with the 128-byte file header and its
  // own tag the file has 240.
  bytes += le32(14) + le32(static_cast<std::uint32_t>(48 + padded_name + 8 * values.size()));
  bytes += le32(6) + le32(8) + le32(6) + le32(0);           // array flags: double
  bytes += le32(5) + le32(8) + le32(rows) + le32(columns);  // dimensions
  bytes += le32(1) + le32(static_cast<std::uint32_t>(name.size())) + name +
           std::string(padded_name - name.size(), '\0');
  bytes += le32(9) + le32(static_cast<std::uint32_t>(8 * values.size()));
  for (const double value : values)
    bytes += le64(value);
  return bytes;
}

TEST(MatFile, WritesTheThreeByTwoExampleByteForByte) {
  const std::string bytes = written("x", {1, 2, 3, 4, 5, 6}, 2, 3, FileFormat::mat_level5);
  EXPECT_EQ(240u, bytes.size());
  EXPECT_EQ(mat_file("x", 2, 3, {1, 2, 3, 4, 5, 6}), bytes);
}

TEST(MatFile, PadsTheNameToEightBytesWhateverItsLength) {
  for (std::size_t length = 1; length <= 17; ++length) {
    std::string name(length, '_');
    // A name may not begin with an underscore in MATLAB.
    name[0] = 'v';
    EXPECT_EQ(mat_file(name, 1, 2, {-0.0, 2.5}),
              written(name.c_str(), {-0.0, 2.5}, 1, 2, FileFormat::mat_level5))
        << length;
  }
}

TEST(MatFile, WritesTheSameFileFrontToBackWithTheDimensionsKnown) {
  for (const FileFormat format : {FileFormat::octave_binary, FileFormat::mat_level5}) {
    std::FILE* file = std::tmpfile();
    OctaveWriter writer;
    start_octave_file_in_order(writer, file, "data", format, 3, 2);
    for (const double value : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
      append_value(writer, value);
    EXPECT_TRUE(finish_octave_file(writer, 3, 2));
    EXPECT_EQ(written("data", {1, 2, 3, 4, 5, 6}, 3, 2, format), testing::file_contents(file));
    std::fclose(file);
  }
}

// The length limit is tried on both sides, 63 and 64. Bytes beyond ASCII must be refused, even
// where char is signed and "\xff" is negative.
TEST(MatFile, TakesTheNamesMatlabLoads) {
  const struct {
    std::string name;
    bool loads;
  } cases[] = {
      {"x", true},
      {"logger", true},
      {"T_2", true},
      {"a1_b2", true},
      {std::string(63, 'n'), true},
      {"", false},
      {std::string(64, 'n'), false},
      {"1st", false},
      {"_x", false},
      {"my var", false},
      {"a-b", false},
      {"a.b", false},
      {"größe", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.loads, is_matlab_name(c.name.c_str())) << c.name;
  }
}

TEST(MatFile, BoundsTheFileUnderFourGibibytesForOctave) {
  EXPECT_EQ(INT64_MAX, max_values(FileFormat::octave_binary, "x"));
  // 192 bytes before the values with a name of up to 8, 200 with up to 16;
  // the file's last byte at 2^32 - 1 at most.
  EXPECT_EQ(536870887, max_values(FileFormat::mat_level5, "x"));
  EXPECT_EQ((0xFFFFFFFFll - 192) / 8, max_values(FileFormat::mat_level5, "abcdefgh"));
  EXPECT_EQ((0xFFFFFFFFll - 200) / 8, max_values(FileFormat::mat_level5, "abcdefghi"));
  // The two tables Octave 7 could not load, and the largest it loaded.
  EXPECT_LT(max_values(FileFormat::mat_level5, "x"), 8191ll * 65544);
  EXPECT_LT(max_values(FileFormat::mat_level5, "x"), 536870903);
  EXPECT_GE(max_values(FileFormat::mat_level5, "x"), 8192ll * 65528);
}

TEST(MatFile, CompressedKeepsBothSizeFieldsWithin32BitsWhateverDeflateAdds) {
  for (const char* name :
       {"x", "abcdefghi", "a_name_of_the_longest_kind_that_matlab_takes_63_characters_at_m"}) {
    // Incompressible data grows when deflated, so the limit has to leave room: near 4 GiB the
    // block headers alone come to about 328 kB. The lower bound further down keeps that reserve
    // from growing needlessly large.
    const std::int64_t values = max_values(FileFormat::mat7, name);
    // The matrix element: its tag, flags, dimensions, name and values.
    const std::uint64_t element =
        8 + 48 + (std::strlen(name) + 7) / 8 * 8 + 8 * static_cast<std::uint64_t>(values);
    // Stored blocks, deflate's worst case: 5 bytes in 64 KiB, and the zlib frame.
    const std::uint64_t worst = element + (element / 65535 + 1) * 5 + 6;
    EXPECT_LE(worst, 0xFFFFFFFFull) << name;
    EXPECT_GT(values, 528000000) << name;
  }
}

}  // namespace
}  // namespace zivuvi
