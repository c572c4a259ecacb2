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

  // Starts on the lines of a part of the file, read by position (read_at)
  // so that threads read their own parts at once: the lines whose first byte
  // lies in [begin, end), each whole, however far past `end` it goes. A line
  // starts at the file's start or after a line feed, and a line feed ends a
  // line wherever it stands, so neighbouring parts share no line and miss
  // none. The bytes are text as they are (no byte-order mark). False when a
  // read fails.
  bool start_part(std::FILE* file, std::int64_t begin, std::int64_t end);

  // From the next byte on, the text ends after the first line feed at or
  // after `end` - 1: the lines that start before `end` are read whole, and
  // none after. What has been read lies before `end`.
  void end_with_line_before(std::int64_t end);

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
  // A read of the same file failed elsewhere, on another thread.
  void note_failed_read(int error_number) { error_number_ = error_number; }
  std::int64_t bytes_read() const { return bytes_read_; }  // marks and all
  // In the file, of the next byte to read; -1 when unknown (a pipe).
  std::int64_t offset() const { return start_offset_ < 0 ? -1 : start_offset_ + bytes_read_; }

 private:
  bool read_file(unsigned char* out, std::size_t wanted, std::size_t& got);
  bool read_part(unsigned char* out, std::size_t wanted, std::size_t& got);
  // Counts the bytes read from the file.
  void took(const unsigned char* out, std::size_t got);
  // Ends the text after the first line feed in [out + from, out + got), if
  // any: what follows belongs to the next part.
  void end_at_line_feed(const unsigned char* out, std::size_t from, std::size_t& got);
  std::size_t take_pending(unsigned char* out, std::size_t wanted);
  bool read_byte_order_mark();
  bool read_units();
  std::uint32_t unit_at(std::size_t at) const;
  std::size_t decode_character(unsigned char* out);

  std::FILE* file_ = nullptr;
  std::int64_t bytes_read_ = 0;
  std::int64_t start_offset_ = -1;  // in the file, of the first byte read
  bool by_position_ = false;        // read_at rather than the stream
  // The text ends after the first line feed from this offset on.
  std::int64_t line_ends_text_from_ = INT64_MAX;
  bool last_byte_ended_line_ = false;  // of the bytes read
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
