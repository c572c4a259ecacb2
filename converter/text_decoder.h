// The bytes of a file as text, in UTF-8: a UTF-8 byte-order mark is passed
// over, and a file that starts with a UTF-16 one (either byte order) is
// decoded, a lone surrogate or a lone last byte becoming U+FFFD as any decoder
// makes them. Without a mark, the bytes are the text. The decoder owns all its
// state; memory is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zivuvi {

enum class Encoding : std::uint8_t { utf8, utf16_little_endian, utf16_big_endian };

inline constexpr std::size_t kUtf16BufferSize = 16 * 1024;

class TextDecoder {
 public:
  // Starts over on `file` from where it stands.
  void start(std::FILE* file);

  // Reads the byte-order mark, if there is one, so that encoding() is known
  // before any text is. False when the read fails.
  bool read_encoding();
  Encoding encoding() const { return encoding_; }

  // Fills [out, out + wanted) with text, short only at the end of the file.
  // False when a read fails.
  bool read(char* out, std::size_t wanted, std::size_t& got);

  // Whether the file holds nothing more. A block filled exactly to the end of
  // the file is then the whole text, which a pipe could not tell later: its
  // start cannot be read again.
  bool nothing_left();

  std::FILE* file() const { return file_; }
  // The system's reason for the last failed read (errno), or 0.
  int error_number() const { return error_number_; }
  std::int64_t bytes_read() const { return bytes_read_; }  // marks and all

 private:
  bool read_file(unsigned char* out, std::size_t wanted, std::size_t& got);
  std::size_t take_pending(unsigned char* out, std::size_t wanted);
  bool read_byte_order_mark();
  bool read_units();
  std::uint32_t unit_at(std::size_t at) const;
  std::size_t decode_character(unsigned char* out);

  std::FILE* file_ = nullptr;
  std::int64_t bytes_read_ = 0;
  int error_number_ = 0;
  Encoding encoding_ = Encoding::utf8;
  bool encoding_known_ = false;
  bool file_ended_ = false;
  // Text made but not handed out yet: the bytes after a mark that was not
  // there, or the rest of a character that did not fit.
  unsigned char pending_[4] = {};
  std::size_t pending_begin_ = 0;
  std::size_t pending_end_ = 0;
  // UTF-16 code units read but not decoded yet.
  unsigned char units_[kUtf16BufferSize];
  std::size_t units_begin_ = 0;
  std::size_t units_end_ = 0;
};

}  // namespace zivuvi
