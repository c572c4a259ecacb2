#include "octave_writer.h"

#include <cerrno>

#include "platform.h"

namespace zivuvi {
namespace {

constexpr char kMagic[] = "Octave-1-L";
constexpr unsigned char kFormatIeeeLittleEndian = 0;
constexpr unsigned char kNotGlobal = 0;
constexpr unsigned char kTypeGivenByName = 0xFF;
constexpr char kTypeName[] = "matrix";
constexpr std::int32_t kTwoDimensions = -2;
constexpr unsigned char kStorageDouble = 7;

void fail(OctaveWriter& writer) {
  writer.failed = true;
  writer.error_number = errno;
}

void count_written(OctaveWriter& writer, std::size_t size) {
  writer.position += static_cast<std::int64_t>(size);
  if (writer.position > writer.end) writer.end = writer.position;
}

void write_through(OctaveWriter& writer, const void* data, std::size_t size) {
  if (writer.failed) return;
  if (writer.compressed != nullptr && writer.writing_head) {
    writer.compressed->write_head(data, size);
  } else if (writer.compressed != nullptr) {
    writer.compressed->write(data, size);
    if (writer.compressed->failed()) {
      writer.failed = true;
      writer.error_number = writer.compressed->error_number();
    }
  } else if (std::fwrite(data, 1, size, writer.destination) != size) {
    fail(writer);
  }
  count_written(writer, size);
}

void put_bytes(OctaveWriter& writer, const void* data, std::size_t size) {
  // What is large, a thread's chunk of values, goes out from where it is:
  // copied into the buffer first, every value would cross memory once more
  // (2% of the time on two threads). Only small pieces are gathered.
  if (size >= kOutputBufferSize / 4 && writer.compressed != nullptr) {
    flush_values(writer);
    write_through(writer, data, size);
    return;
  }
  if (size >= kOutputBufferSize / 4) {
    // With what is gathered before it, in one system call.
    if (!writer.failed &&
        !write_both(writer.destination, writer.buffer, writer.buffered, data, size)) {
      fail(writer);
    }
    count_written(writer, writer.buffered + size);
    writer.buffered = 0;
    return;
  }
  if (size > kOutputBufferSize - writer.buffered) flush_values(writer);
  std::memcpy(writer.buffer + writer.buffered, data, size);
  writer.buffered += size;
}

void store_int32(unsigned char* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void put_int32(OctaveWriter& writer, std::int32_t value) {
  unsigned char bytes[4];
  store_int32(bytes, value);
  put_bytes(writer, bytes, sizeof bytes);
}

void put_byte(OctaveWriter& writer, unsigned char value) {
  put_bytes(writer, &value, 1);
}

}  // namespace

void flush_values(OctaveWriter& writer) {
  write_through(writer, writer.buffer, writer.buffered);
  writer.buffered = 0;
}

void write_stored_values(OctaveWriter& writer, const StoredValues& values) {
  put_bytes(writer, values.bytes, values.size);
}

namespace {

void put_zeros(OctaveWriter& writer, std::size_t count) {
  constexpr unsigned char kZeros[8] = {};
  put_bytes(writer, kZeros, count);
}

std::size_t padded_to_8(std::size_t size) {
  return (size + 7) / 8 * 8;
}

void put_octave_head(OctaveWriter& writer, std::int32_t columns, std::int32_t lines) {
  const std::size_t name_length = std::strlen(writer.name);
  put_bytes(writer, kMagic, sizeof kMagic - 1);
  put_byte(writer, kFormatIeeeLittleEndian);
  put_int32(writer, static_cast<std::int32_t>(name_length));
  put_bytes(writer, writer.name, name_length);
  put_int32(writer, 0);  // no documentation text
  put_byte(writer, kNotGlobal);
  put_byte(writer, kTypeGivenByName);
  put_int32(writer, static_cast<std::int32_t>(sizeof kTypeName - 1));
  put_bytes(writer, kTypeName, sizeof kTypeName - 1);
  put_int32(writer, kTwoDimensions);
  put_int32(writer, columns);
  put_int32(writer, lines);
  put_byte(writer, kStorageDouble);
}

// MAT-file level 5, as MathWorks' "MAT-File Format" describes it.
constexpr std::size_t kMatHeaderTextSize = 116;
constexpr std::size_t kMatMatrixTagSize = 8;
constexpr char kMatHeaderText[] = "MATLAB 5.0 MAT-file, written by zivuvi 1.0";
constexpr std::uint32_t kMiInt8 = 1;
constexpr std::uint32_t kMiInt32 = 5;
constexpr std::uint32_t kMiUint32 = 6;
constexpr std::uint32_t kMiDouble = 9;
constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMxDoubleClass = 6;
// Array flags, dimensions and the two tags of the name and the real part.
constexpr std::size_t kMatMatrixOverhead = 16 + 16 + 8 + 8;

void put_uint32(OctaveWriter& writer, std::uint32_t value) {
  put_int32(writer, static_cast<std::int32_t>(value));
}

// Every byte the same on every run and platform: no date, no host.
void store_mat_header(unsigned char* header) {
  std::memset(header, ' ', kMatHeaderTextSize);
  std::memcpy(header, kMatHeaderText, sizeof kMatHeaderText - 1);
  std::memset(header + kMatHeaderTextSize, 0, 8);  // no subsystem data
  const unsigned char version_and_endian[] = {0x00, 0x01, 'I', 'M'};
  std::memcpy(header + kMatHeaderTextSize + 8, version_and_endian, sizeof version_and_endian);
}

// The matrix element, up to its values.
void put_mat_matrix_head(OctaveWriter& writer, std::int32_t columns, std::int32_t lines) {
  const std::size_t name_length = std::strlen(writer.name);
  const std::uint64_t values_size =
      std::uint64_t{static_cast<std::uint32_t>(columns)} * static_cast<std::uint32_t>(lines) * 8;
  put_uint32(writer, kMiMatrix);
  put_uint32(writer, static_cast<std::uint32_t>(kMatMatrixOverhead + padded_to_8(name_length) +
                                                values_size));
  put_uint32(writer, kMiUint32);
  put_uint32(writer, 8);
  put_uint32(writer, kMxDoubleClass);  // not complex, global or logical
  put_uint32(writer, 0);
  put_uint32(writer, kMiInt32);
  put_uint32(writer, 8);
  put_int32(writer, columns);
  put_int32(writer, lines);
  put_uint32(writer, kMiInt8);
  put_uint32(writer, static_cast<std::uint32_t>(name_length));
  put_bytes(writer, writer.name, name_length);
  put_zeros(writer, padded_to_8(name_length) - name_length);
  put_uint32(writer, kMiDouble);
  put_uint32(writer, static_cast<std::uint32_t>(values_size));
}

void put_format_head(OctaveWriter& writer, std::int32_t columns, std::int32_t lines) {
  if (writer.format == FileFormat::mat_level5) {
    unsigned char header[kMatHeaderSize];
    store_mat_header(header);
    put_bytes(writer, header, sizeof header);
    put_mat_matrix_head(writer, columns, lines);
  } else if (writer.format == FileFormat::mat7) {
    put_mat_matrix_head(writer, columns, lines);
  } else if (writer.format == FileFormat::octave_binary) {
    put_octave_head(writer, columns, lines);
  }
}

// A compressed stream keeps the head apart, stored, to write it again in place.
void put_head(OctaveWriter& writer, std::int32_t columns, std::int32_t lines) {
  writer.writing_head = writer.compressed != nullptr;
  put_format_head(writer, columns, lines);
  if (writer.writing_head) {
    flush_values(writer);
    writer.writing_head = false;
  }
}

void start(OctaveWriter& writer, std::FILE* destination, const char* name, FileFormat format,
           bool dimensions_in_head) {
  writer.destination = destination;
  writer.format = format;
  writer.name = name;
  writer.dimensions_in_head = dimensions_in_head;
  writer.buffered = 0;
  writer.writing_head = false;
  writer.failed = false;
  writer.error_number = 0;
  writer.position = 0;
  writer.end = 0;
}

}  // namespace

std::int64_t max_values(FileFormat format, const char* name) {
  if (format != FileFormat::mat_level5 && format != FileFormat::mat7) return INT64_MAX;
  // -v6: Octave 7 reads the sizes of a MAT-file's elements as signed 32-bit
  // numbers: past 2^31 it seeks back by them after the values and loads the
  // matrix only while that lands before the file's start, which is while the
  // file is under 4 GiB. Eight bytes more and it seeks onto the matrix's own
  // tag and reads it for ever; matio lists nothing there either.
  // -v7: the matrix element's and the compressed element's sizes are 32-bit
  // fields; values that deflate cannot shrink grow by 5 bytes in 64 KiB
  // (stored blocks), which a 64th part and 1 MiB more cover.
  constexpr std::uint64_t kLargest = (std::uint64_t{1} << 32) - 1;
  const bool compressed = format == FileFormat::mat7;
  const std::uint64_t largest = compressed ? (kLargest - (1 << 20)) / 65 * 64 : kLargest;
  const std::size_t before_values = (compressed ? 0 : kMatHeaderSize) + kMatMatrixTagSize +
                                    kMatMatrixOverhead + padded_to_8(std::strlen(name));
  return before_values > largest
             ? 0
             : static_cast<std::int64_t>((largest - before_values) / kValueSize);
}

bool is_matlab_name(const char* name) {
  constexpr std::size_t kLongestName = 63;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(name[0])) return false;
  std::size_t length = 1;
  for (; name[length] != '\0'; ++length) {
    const char c = name[length];
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return length <= kLongestName;
}

void start_octave_file(OctaveWriter& writer, std::FILE* destination, const char* name,
                       FileFormat format) {
  start(writer, destination, name, format, false);
  put_head(writer, 0, 0);
}

void start_octave_file_in_order(OctaveWriter& writer, std::FILE* destination, const char* name,
                                FileFormat format, std::int32_t columns, std::int32_t lines) {
  start(writer, destination, name, format, true);
  put_head(writer, columns, lines);
}

bool start_values_at(OctaveWriter& writer, std::FILE* destination, std::int64_t offset) {
  start(writer, destination, "", FileFormat::mat73, true);
  writer.position = writer.end = offset;
  return std::fseek(destination, static_cast<long>(offset), SEEK_SET) == 0;
}

bool finish_octave_file(OctaveWriter& writer, std::int32_t columns, std::int32_t lines) {
  flush_values(writer);
  if (!writer.dimensions_in_head) {
    // The head's length does not depend on the dimensions: it is written
    // again, whole, over the one with none.
    if (writer.compressed != nullptr) {
      writer.compressed->restart_head();
    } else if (!writer.failed && std::fseek(writer.destination, 0, SEEK_SET) != 0) {
      fail(writer);
    }
    writer.position = 0;
    put_head(writer, columns, lines);
    flush_values(writer);
  }
  if (!writer.failed && std::fflush(writer.destination) != 0) fail(writer);
  return !writer.failed;
}

bool write_mat7_head(std::FILE* destination) {
  constexpr std::uint32_t kMiCompressed = 15;
  unsigned char head[kMat7HeadSize];
  store_mat_header(head);
  store_int32(head + kMatHeaderSize, static_cast<std::int32_t>(kMiCompressed));
  store_int32(head + kMatHeaderSize + 4, 0);
  return std::fwrite(head, 1, sizeof head, destination) == sizeof head;
}

bool finish_mat7_file(std::FILE* destination, std::uint32_t compressed_size) {
  unsigned char size[4];
  store_int32(size, static_cast<std::int32_t>(compressed_size));
  return std::fseek(destination, static_cast<long>(kMat7HeadSize - 4), SEEK_SET) == 0 &&
         std::fwrite(size, 1, sizeof size, destination) == sizeof size &&
         std::fflush(destination) == 0;
}

}  // namespace zivuvi
