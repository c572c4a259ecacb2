// A matrix in a file row by row comes out column by column at its place, for
// any tile side and thread count, whatever tiles the edges cut.
#include "transpose.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_contents.h"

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
    std::int64_t tile_side;
  } cases[] = {
      {1, 1, 0},
      {37, 53, 8},
      {37, 53, 1},
      {64, 64, 32},
      {1000, 3, 32},
      {3, 1000, 32},
      {5, 7, 0},
      {2, 5000, 0},
      // Square tiles of several blocks a side, cut at the edges to less
      // than a block one way and more the other.
      {100, 150, 64},
      {150, 100, 64},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> columns(static_cast<std::size_t>(c.lines * c.columns));
    for (std::int64_t line = 0; line < c.lines; ++line) {
      for (std::int64_t column = 0; column < c.columns; ++column) {
        // Every bit counts, a signalling not-a-number's too.
        const std::uint64_t value = 0x7FF0000000000001u +
                                    static_cast<std::uint64_t>(line) * 100003u +
                                    static_cast<std::uint64_t>(column);
        rows.push_back(value);
        columns[static_cast<std::size_t>(column * c.lines + line)] = value;
      }
    }
    std::FILE* from = std::tmpfile();
    const std::string row_bytes = bytes_of(rows);
    std::fwrite(row_bytes.data(), 1, row_bytes.size(), from);
    std::fflush(from);
    for (const unsigned threads : {1u, 2u, 3u}) {
      std::FILE* to = std::tmpfile();
      std::fwrite("head of file!", 1, kOffset, to);
      std::fflush(to);
      ASSERT_TRUE(
          write_columns_of_rows(from, c.lines, c.columns, to, kOffset, threads, c.tile_side));
      EXPECT_EQ("head of file!" + bytes_of(columns), testing::file_contents(to))
          << c.lines << " x " << c.columns << ", tiles of " << c.tile_side << ", " << threads
          << " threads";
      std::fclose(to);
    }
    std::fclose(from);
  }
}

TEST(Transpose, FailsWithTheSystemsReason) {
  std::FILE* from = std::tmpfile();
  const std::vector<std::uint64_t> rows(40 * 30, 7);
  std::fwrite(rows.data(), sizeof rows[0], rows.size(), from);
  std::fflush(from);
  // Too short a source: its last lines are missing.
  std::FILE* to = std::tmpfile();
  errno = 0;
  EXPECT_FALSE(write_columns_of_rows(from, 41, 30, to, 0, 2, 8));
  EXPECT_EQ(EIO, errno);
  std::fclose(to);
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  errno = 0;
  EXPECT_FALSE(write_columns_of_rows(from, 40, 30, full, 0, 3, 8));
  EXPECT_EQ(ENOSPC, errno);
  std::fclose(full);
  std::fclose(from);
}

}  // namespace
}  // namespace zivuvi
