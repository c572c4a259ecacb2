// Writes one double matrix in Octave's binary data format or as a MAT-file
// (level 5, which MATLAB, scipy, Julia and R read too), little-endian. The
// dimensions come before the values: mostly they are known only at the end,
// so the head is written with none and finish_octave_file seeks back to write
// it again whole; a destination that cannot seek gets them counted first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compressed_stream.h"

namespace zivuvi {

inline constexpr std::size_t kOutputBufferSize = 256 * 1024;

// mat7: a MAT-file whose matrix element is compressed, as MATLAB's default
// save writes it; the writer writes the element, which goes through the
// zlib stream after write_mat7_head. mat73: the values of a MATLAB 7.3
// MAT-file, whose head libhdf5 writes (mat73_file.h).
enum class FileFormat : std::uint8_t { octave_binary, mat_level5, mat73, mat7 };

// Whether the format's own bytes are compressed.
inline bool is_compressed(FileFormat format) {
  return format == FileFormat::mat7;
}

// The most values a file of the format holds under this name: a MAT-file
// gives the size of its one variable in 32 bits.
std::int64_t max_values(FileFormat format, const char* name);

// Whether MATLAB loads a variable of this name: a letter first, then letters,
// digits and underscores, 63 at most. Octave's own format takes any name.
bool is_matlab_name(const char* name);

struct OctaveWriter {
  std::FILE* destination;
  FileFormat format;
  const char* name;         // written again with the dimensions at the end
  bool dimensions_in_head;  // written by start_octave_file_in_order
  std::size_t buffered;
  bool failed;       // a write, seek or flush did not succeed; later writes are skipped
  int error_number;  // the system's reason for the first failure (errno), or 0
  // The failure was a temporary file's (in TMPDIR), not the destination's.
  bool temporary_file_failed = false;
  std::int64_t position;  // in the file, of the next byte written through
  std::int64_t end;       // of the file written: what a file written over is cut to
  // Where every byte goes instead of the destination, when not null: the
  // position and the end then count the bytes before compression.
  CompressedStream* compressed = nullptr;
  bool writing_head;  // the head's bytes go to the stream's head
  unsigned char buffer[kOutputBufferSize];
};

// Writes everything up to the values, with the dimensions 0 until
// finish_octave_file. Octave's format: magic, float format, name, type
// "matrix", two dimensions and storage type. A MAT-file: the 128-byte header,
// then the matrix element's tag, array flags (double), dimensions, name and
// the tag of the real part. name lives until finish_octave_file.
void start_octave_file(OctaveWriter& writer, std::FILE* destination, const char* name,
                       FileFormat format = FileFormat::octave_binary);

// The same with the dimensions known before the values: the file is written
// front to back, with no seek.
void start_octave_file_in_order(OctaveWriter& writer, std::FILE* destination, const char* name,
                                FileFormat format, std::int32_t columns, std::int32_t lines);

// The values alone, from `offset` on, for a file whose head is written
// (mat73_file.h). False when the seek there fails.
bool start_values_at(OctaveWriter& writer, std::FILE* destination, std::int64_t offset);

void flush_values(OctaveWriter& writer);

inline constexpr std::size_t kValueSize = 8;

// A value as the file stores it: 8 bytes, little-endian.
inline void store_value(unsigned char* out, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  std::memcpy(out, &bits, sizeof bits);
}

// The value that store_value stored.
inline double load_value(const unsigned char* in) {
  std::uint64_t bits;
  std::memcpy(&bits, in, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
  return std::bit_cast<double>(bits);
}

inline void append_value(OctaveWriter& writer, double value) {
  if (writer.buffered > kOutputBufferSize - kValueSize) flush_values(writer);
  store_value(writer.buffer + writer.buffered, value);
  writer.buffered += kValueSize;
}

// Values already stored by store_value, in file order.
struct StoredValues {
  unsigned char* bytes;
  std::size_t size;
};

inline void append_value(StoredValues& values, double value) {
  store_value(values.bytes + values.size, value);
  values.size += kValueSize;
}

void write_stored_values(OctaveWriter& writer, const StoredValues& values);

// Room for `count` more values, for code that stores many at once as
// store_value would; appended_values then counts those it stored.
inline unsigned char* room_for_values(OctaveWriter& writer, std::size_t count) {
  if (writer.buffered > kOutputBufferSize - count * kValueSize) flush_values(writer);
  return writer.buffer + writer.buffered;
}

inline void appended_values(OctaveWriter& writer, std::size_t count) {
  writer.buffered += count * kValueSize;
}

// The caller knows the room: StoredValues are sized for what they take.
inline unsigned char* room_for_values(StoredValues& values, std::size_t) {
  return values.bytes + values.size;
}

inline void appended_values(StoredValues& values, std::size_t count) {
  values.size += count * kValueSize;
}

// Writes what is buffered and, unless the head holds them, the dimensions.
// Returns false when any write, seek or flush since the start failed; closing
// is the caller's.
bool finish_octave_file(OctaveWriter& writer, std::int32_t columns, std::int32_t lines);

// A -v7 file's start: the MAT-file header and the tag of the compressed
// element, whose size finish_mat7_file writes once the stream is written.
// Both return false when a write fails (errno says why).
// A MAT-file's header, which -v7's head starts with too.
inline constexpr std::size_t kMatHeaderSize = 128;
inline constexpr std::int64_t kMat7HeadSize = 136;
bool write_mat7_head(std::FILE* destination);
bool finish_mat7_file(std::FILE* destination, std::uint32_t compressed_size);

}  // namespace zivuvi
