// A matrix in a file in bands of columns comes out column by column at its
// place, for any band, tile and thread count, whatever the edges cut.
#include "transpose.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_contents.h"
#include "platform.h"

namespace zivuvi {
namespace {

constexpr std::int64_t kOffset = 13;  // the file's head before the values

std::string bytes_of(const std::vector<std::uint64_t>& values) {
  std::string bytes(values.size() * sizeof(std::uint64_t), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(Transpose, WritesEachColumnAsARunAtItsPlace) {
  const struct {
    std::int64_t lines;
    std::int32_t columns;
    std::int64_t band;
    std::int64_t group;  // lines, each group a tile of a band
  } cases[] = {
      {1, 1, 1, 1},
      {37, 53, 8, 5},
      {37, 53, 1, 1},
      {37, 53, 53, 37},
      {64, 64, 32, 64},
      {1000, 3, 2, 32},
      {3, 1000, 100, 3},
      {5, 7, 3, 5},
      {2, 5000, 64, 2},
      // A group of more lines than the table has, as an estimate makes it.
      {5, 7, 3, 9},
      // Blocks of the turn cut at the edges to less than a block one way
      // and more the other.
      {100, 150, 64, 7},
      {150, 100, 45, 150},
  };
  for (const auto& c : cases) {
    const std::int64_t groups = (c.lines + c.group - 1) / c.group;
    std::vector<std::uint64_t> bands(static_cast<std::size_t>(groups * c.group * c.columns));
    std::vector<std::uint64_t> columns(static_cast<std::size_t>(c.lines * c.columns));
    for (std::int64_t line = 0; line < c.lines; ++line) {
      for (std::int64_t column = 0; column < c.columns; ++column) {
        // Every bit counts, a signalling not-a-number's too.
        const std::uint64_t value = 0x7FF0000000000001u +
                                    static_cast<std::uint64_t>(line) * 100003u +
                                    static_cast<std::uint64_t>(column);
        bands[static_cast<std::size_t>(banded_place(line, column, c.group, c.columns, c.band))] =
            value;
        columns[static_cast<std::size_t>(column * c.lines + line)] = value;
      }
    }
    std::FILE* from = std::tmpfile();
    const std::string band_bytes = bytes_of(bands);
    std::fwrite(band_bytes.data(), 1, band_bytes.size(), from);
    std::fflush(from);
    for (const unsigned threads : {1u, 2u, 3u}) {
      std::FILE* to = std::tmpfile();
      std::fwrite("head of file!", 1, kOffset, to);
      std::fflush(to);
      bool reading_failed = false;
      ASSERT_TRUE(write_columns_of_bands(from, c.lines, c.columns, c.band, c.group, to, kOffset,
                                         threads, reading_failed));
      EXPECT_EQ("head of file!" + bytes_of(columns), testing::file_contents(to))
          << c.lines << " x " << c.columns << ", bands of " << c.band << ", groups of " << c.group
          << " lines, " << threads << " threads";
      std::fclose(to);
    }
    std::fclose(from);
  }
}

// Bands as wide as a tile holds with all the lines, within the table.
TEST(Transpose, SizesBandsByTheLines) {
  EXPECT_EQ(7, band_columns(10, 7, 2));
  EXPECT_EQ(64, band_columns(10'000'000, 200'000, 2));
  const std::int64_t band = band_columns(2'000, 10'000, 2);
  EXPECT_LT(64, band);
  EXPECT_GT(10'000, band);
}

TEST(Transpose, FailsWithTheSystemsReason) {
  std::FILE* from = std::tmpfile();
  const std::vector<std::uint64_t> rows(40 * 30, 7);
  std::fwrite(rows.data(), sizeof rows[0], rows.size(), from);
  std::fflush(from);
  // Too short a source: its last lines are missing.
  std::FILE* to = std::tmpfile();
  errno = 0;
  bool reading_failed = false;
  EXPECT_FALSE(write_columns_of_bands(from, 41, 30, 8, 8, to, 0, 2, reading_failed));
  EXPECT_EQ(EIO, errno);
  EXPECT_TRUE(reading_failed);
  std::fclose(to);
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  errno = 0;
  EXPECT_FALSE(write_columns_of_bands(from, 40, 30, 8, 8, full, 0, 3, reading_failed));
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_FALSE(reading_failed);
  std::fclose(full);
  std::fclose(from);
}

// The tiles' memory is cut from a larger mapping to whole huge pages: every
// byte asked for is there, apart from its neighbours', at sizes about a page.
TEST(LargeMemory, HoldsEveryByteAskedFor) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  for (const std::size_t values :
       {std::size_t{1}, kHuge / 8 - 1, kHuge / 8, kHuge / 8 + 1, 5 * kHuge / 8 + 3}) {
    SCOPED_TRACE(values);
    LargeArray<std::uint64_t> one = make_large_array<std::uint64_t>(values);
    LargeArray<std::uint64_t> other = make_large_array<std::uint64_t>(values);
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(one.get()) % alignof(std::uint64_t));
    for (std::size_t i = 0; i < values; ++i) {
      one[i] = i;
      other[i] = ~i;
    }
    EXPECT_EQ(values - 1, one[values - 1]);
    EXPECT_EQ(0u, one[0]);
    EXPECT_EQ(~std::uint64_t{0}, other[0]);
  }
}

}  // namespace
}  // namespace zivuvi
