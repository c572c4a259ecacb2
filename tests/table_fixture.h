// Whole conversions of small sources, read back from the written file: what
// the table tests share.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conversion.h"
#include "file_contents.h"

namespace zivuvi {

// The tuning on the path of `kernels`.
inline Tuning on_path(Tuning tuning, const Kernels& kernels) {
  // Only the address is kept, so the kernels must outlive every use of the returned tuning.
  tuning.kernels = &kernels;
  return tuning;
}

inline constexpr std::size_t kValuesOffset = 45;  // 44 + the length of kName

// The length of this name is built into kValuesOffset and into the offsets 36 and 40 in decode; a
// longer name moves all three.
inline constexpr const char* kName = "x";

// After a failure the counts stay 0 and the values empty, but the bytes still hold whatever was
// written.
struct Matrix {
  Failure failure;
  std::int32_t columns;
  std::int32_t lines;
  // In file order, line after line: the value of a column in a line is at line * columns + column,
  // both from 0.
  std::vector<double> values;
  std::string bytes;
};

// Reads little-endian whatever the host, starting from the highest byte: FE FF FF FF gives -2. The
// caller makes sure that four bytes follow the offset.
inline std::int32_t int32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // Through unsigned char, because a signed char of 0x80 or more would extend its sign over the
    // bytes already gathered.
    value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  }
  return static_cast<std::int32_t>(value);
}

inline Matrix decode(Failure failure, std::string bytes) {
  Matrix matrix{failure, 0, 0, {}, std::move(bytes)};
  // A failed conversion may have left no header, and int32_at would then read past the end.
  if (failure != Failure::none) return matrix;
  matrix.columns = int32_at(matrix.bytes, 36);
  matrix.lines = int32_at(matrix.bytes, 40);
  // Fits only the Octave layout with kName. A tail shorter than 8 bytes gives no value, but shows
  // in the size of the bytes.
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
inline std::FILE* open_pipe_destination(std::string& bytes) {
  // With no seek function set, seeking on the stream fails. The string is used by address and must
  // outlive the stream.
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&bytes, "wb", functions);
}

// pipe_destination: one that cannot seek, which gets the lines counted first.
inline Matrix convert_with(std::FILE* source, const std::string& text, char separator,
                           char delimiter, const Limits& limits = kFileFormatLimits,
                           const Tuning& tuning = kDefaultTuning, bool read_nan_inf_words = false,
                           bool pipe_destination = false) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), source);
  // Moves from writing to reading, so the source must be open for both, as std::tmpfile gives it.
  // The caller closes it.
  std::rewind(source);
  std::string piped;
  std::FILE* destination = pipe_destination ? open_pipe_destination(piped) : std::tmpfile();
  const Failure failure = convert_table(
      source, destination,
      Settings{{separator, delimiter, read_nan_inf_words}, {kName, FileFormat::octave_binary}},
      limits, tuning);
  // Bytes still in the stream's buffer would be missing from the piped string.
  std::fflush(destination);
  // Read before the close, which deletes a temporary file.
  Matrix matrix = decode(failure, pipe_destination ? piped : testing::file_contents(destination));
  std::fclose(destination);
  return matrix;
}

inline Matrix convert(const std::string& text, char separator = '.', char delimiter = ';',
                      const Limits& limits = kFileFormatLimits) {
  std::FILE* source = std::tmpfile();
  Matrix matrix = convert_with(source, text, separator, delimiter, limits);
  std::fclose(source);
  return matrix;
}

inline void expect_matrix(const std::string& text, char separator, char delimiter,
                          std::int32_t columns, std::int32_t lines,
                          const std::vector<double>& values) {
  SCOPED_TRACE("source \"" + text.substr(0, 60) + "\"");
  const Matrix matrix = convert(text, separator, delimiter);
  // Leaves only this function; the caller goes on with its next case.
  ASSERT_EQ(Failure::none, matrix.failure);
  EXPECT_EQ(columns, matrix.columns);
  EXPECT_EQ(lines, matrix.lines);
  // Compares with ==, so -0.0 passes for 0 and a NaN never matches; those need a comparison of
  // bits.
  EXPECT_EQ(values, matrix.values);
  // Catches missing or surplus bytes that the values do not show: 2 columns by 2 lines make 45 +
  // 32 = 77.
  EXPECT_EQ(44u + 1u + 8u * static_cast<std::size_t>(columns * lines), matrix.bytes.size());
}

inline std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    text += piece;
  return text;
}

// The text as UTF-16 with its byte-order mark.
inline std::string utf16(const std::u16string& text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    // Each unit is written by itself, so surrogate pairs, lone surrogates and zero units go
    // through unchanged: U+20AC becomes AC 20 in little-endian order.
    bytes += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// A source that cannot seek, as a pipe: it gives the first `readable` bytes
// of its text, then fails, or ends when that is all of the text.
struct FailingText {
  std::string text;
  // At most the size of the text, since the read function copies up to here without checking the
  // length.
  std::size_t readable;
  std::size_t at;
};

inline std::FILE* open_failing_text(FailingText& source) {
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* out, std::size_t size) -> ssize_t {
    auto& text = *static_cast<FailingText*>(cookie);
    // Tested before the failure, so that a wholly readable text ends normally. With 10 bytes of
    // which 4 are readable, the reads give 4 bytes and then an error.
    if (text.at == text.text.size()) return 0;
    if (text.at >= text.readable) return -1;
    const std::size_t got = std::min(size, text.readable - text.at);
    std::memcpy(out, text.text.data() + text.at, got);
    text.at += got;
    return static_cast<ssize_t>(got);
  };
  // The stream moves the position inside the source itself, which must outlive it and start with
  // at = 0 to be read from the beginning.
  return fopencookie(&source, "rb", functions);
}

}  // namespace zivuvi
