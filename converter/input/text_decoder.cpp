#include "text_decoder.h"

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace zivuvi {
namespace {

// Encodes a code point as UTF-8; returns its length.
std::size_t encode_utf8(std::uint32_t code_point, unsigned char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<unsigned char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | code_point >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | code_point >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (code_point >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | code_point >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (code_point >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (code_point >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  return 4;
}

}  // namespace

void TextDecoder::start(std::FILE* file) {
  file_ = file;
  bytes_read_ = 0;
  start_offset_ = file == nullptr ? -1 : static_cast<std::int64_t>(std::ftell(file));
  by_position_ = false;
  line_ends_text_from_ = INT64_MAX;
  last_byte_ended_line_ = false;
  encoding_ = Encoding::utf8;
  encoding_known_ = false;
  file_ended_ = false;
  pending_begin_ = pending_end_ = 0;
  units_begin_ = units_end_ = 0;
}

bool TextDecoder::start_part(std::FILE* file, std::int64_t begin, std::int64_t end) {
  start(nullptr);
  file_ = file;
  by_position_ = true;
  encoding_known_ = true;
  start_offset_ = begin;
  if (begin > 0) {
    // The line the byte before `begin` is in belongs to the part before,
    // unless that byte ends it.
    start_offset_ = begin - 1;
    unsigned char bytes[16 * 1024];
    for (;;) {
      std::size_t got = 0;
      if (!read_at(file_, bytes, sizeof bytes, start_offset_, got)) {
        error_number_ = errno;
        return false;
      }
      const void* const line_feed = std::memchr(bytes, '\n', got);
      if (line_feed != nullptr) {
        start_offset_ += static_cast<const unsigned char*>(line_feed) - bytes + 1;
        break;
      }
      start_offset_ += static_cast<std::int64_t>(got);
      if (got < sizeof bytes) break;
    }
  }
  if (start_offset_ >= end) file_ended_ = true;  // no line starts in the part
  end_with_line_before(end);
  return true;
}

void TextDecoder::end_with_line_before(std::int64_t end) {
  const std::int64_t next = offset();
  if (next < end) {
    line_ends_text_from_ = end - 1;
  } else if (last_byte_ended_line_ || next < 0) {
    file_ended_ = true;
  } else {
    line_ends_text_from_ = next;
  }
}

void TextDecoder::end_at_line_feed(const unsigned char* out, std::size_t from, std::size_t& got) {
  const void* const line_feed = std::memchr(out + from, '\n', got - from);
  if (line_feed == nullptr) return;
  got = static_cast<std::size_t>(static_cast<const unsigned char*>(line_feed) - out) + 1;
  file_ended_ = true;
}

void TextDecoder::took(const unsigned char* out, std::size_t got) {
  bytes_read_ += static_cast<std::int64_t>(got);
  if (got != 0) last_byte_ended_line_ = out[got - 1] == '\n';
}

bool TextDecoder::read_encoding() {
  return encoding_known_ || read_byte_order_mark();
}

// Reads up to `wanted` bytes of the file; false when the read fails.
bool TextDecoder::read_file(unsigned char* out, std::size_t wanted, std::size_t& got) {
  got = 0;
  if (file_ended_) return true;
  if (by_position_) return read_part(out, wanted, got);
  got = std::fread(out, 1, wanted, file_);
  if (got < wanted && std::ferror(file_)) {
    error_number_ = errno;
    return false;
  }
  if (got < wanted) file_ended_ = true;
  const std::int64_t at = offset();
  if (at >= 0 && at + static_cast<std::int64_t>(got) > line_ends_text_from_) {
    end_at_line_feed(
        out, static_cast<std::size_t>(std::max<std::int64_t>(0, line_ends_text_from_ - at)), got);
  }
  took(out, got);
  return true;
}

// Reads no further past the part's end than its last line goes, give or
// take a page: the next part's text is the next thread's to read.
bool TextDecoder::read_part(unsigned char* out, std::size_t wanted, std::size_t& got) {
  std::size_t past_end = 4096;  // doubled for a line that goes on
  const std::int64_t at = offset();
  while (got < wanted && !file_ended_) {
    const std::int64_t here = at + static_cast<std::int64_t>(got);
    const std::size_t before_end =
        here <= line_ends_text_from_ ? static_cast<std::size_t>(line_ends_text_from_ - here) : 0;
    const std::size_t piece = std::min(wanted - got, before_end + past_end);
    past_end *= 2;
    std::size_t read = 0;
    if (!read_at(file_, out + got, piece, here, read)) {
      error_number_ = errno;
      return false;
    }
    const std::size_t searched_from = std::max(
        got, static_cast<std::size_t>(std::max<std::int64_t>(0, line_ends_text_from_ - at)));
    got += read;
    if (read < piece) file_ended_ = true;
    if (got > searched_from) end_at_line_feed(out, searched_from, got);
  }
  took(out, got);
  return true;
}

std::size_t TextDecoder::take_pending(unsigned char* out, std::size_t wanted) {
  const std::size_t count = std::min(wanted, pending_end_ - pending_begin_);
  std::memcpy(out, pending_ + pending_begin_, count);
  pending_begin_ += count;
  return count;
}

// Reads the first bytes and passes over a byte-order mark; what follows it is
// kept for the text, or for the decoder.
bool TextDecoder::read_byte_order_mark() {
  unsigned char head[3];
  std::size_t have = 0;
  while (have < sizeof head && !file_ended_) {
    std::size_t got;
    if (!read_file(head + have, sizeof head - have, got)) return false;
    have += got;
  }
  std::size_t mark = 0;
  if (have >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    mark = 3;
  } else if (have >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    encoding_ = Encoding::utf16_little_endian;
    mark = 2;
  } else if (have >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    encoding_ = Encoding::utf16_big_endian;
    mark = 2;
  }
  const std::size_t rest = have - mark;
  if (encoding_ == Encoding::utf8) {
    std::memcpy(pending_, head + mark, rest);
    pending_end_ = rest;
  } else {
    std::memcpy(units_, head + mark, rest);
    units_end_ = rest;
  }
  encoding_known_ = true;
  return true;
}

// Makes sure that two code units are ready to decode, unless the file ends
// first. False when a read fails.
bool TextDecoder::read_units() {
  while (units_end_ - units_begin_ < 4 && !file_ended_) {
    const std::size_t kept = units_end_ - units_begin_;
    std::memmove(units_, units_ + units_begin_, kept);
    units_begin_ = 0;
    units_end_ = kept;
    std::size_t got;
    if (!read_file(units_ + kept, sizeof units_ - kept, got)) return false;
    units_end_ += got;
  }
  return true;
}

std::uint32_t TextDecoder::unit_at(std::size_t at) const {
  const unsigned first = units_[at];
  const unsigned second = units_[at + 1];
  return encoding_ == Encoding::utf16_little_endian ? second << 8 | first : first << 8 | second;
}

// Decodes the next character; a lone surrogate or a lone last byte becomes
// U+FFFD, as any decoder does. Returns 0 at the end of the file.
std::size_t TextDecoder::decode_character(unsigned char* out) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  const std::size_t available = units_end_ - units_begin_;
  if (available == 0) return 0;
  if (available == 1) {
    ++units_begin_;
    return encode_utf8(kReplacement, out);
  }
  std::uint32_t code_point = unit_at(units_begin_);
  units_begin_ += 2;
  if (code_point >= 0xD800 && code_point < 0xDC00) {
    const std::uint32_t low = available >= 4 ? unit_at(units_begin_) : 0;
    if (low >= 0xDC00 && low < 0xE000) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      units_begin_ += 2;
    } else {
      code_point = kReplacement;
    }
  } else if (code_point >= 0xDC00 && code_point < 0xE000) {
    code_point = kReplacement;
  }
  return encode_utf8(code_point, out);
}

// Fills [out, out + wanted) with text, short only at the end of the file.
// False when a read fails.
bool TextDecoder::read(char* out, std::size_t wanted, std::size_t& got) {
  if (!read_encoding()) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  got = take_pending(bytes, wanted);
  if (encoding_ == Encoding::utf8) {
    if (got == wanted || file_ended_) return true;
    std::size_t read;
    if (!read_file(bytes + got, wanted - got, read)) return false;
    got += read;
    return true;
  }
  while (got != wanted) {
    if (!read_units()) return false;
    unsigned char character[4];
    const std::size_t length = decode_character(character);
    if (length == 0) break;
    const std::size_t fits = std::min(length, wanted - got);
    std::memcpy(bytes + got, character, fits);
    got += fits;
    std::memcpy(pending_, character + fits, length - fits);
    pending_begin_ = 0;
    pending_end_ = length - fits;
  }
  return true;
}

// Whether the file holds nothing more. A block filled exactly to the end of
// the file is then the whole text, which a pipe could not tell later: its
// start cannot be read again.
bool TextDecoder::nothing_left() {
  if (pending_begin_ != pending_end_ || units_begin_ != units_end_) {
    return false;
  }
  if (!file_ended_ && by_position_) {
    unsigned char next;
    std::size_t got = 0;
    if (!read_at(file_, &next, 1, offset(), got)) return false;  // the next read reports it
    if (got == 0) file_ended_ = true;
  } else if (!file_ended_) {
    const int next = std::fgetc(file_);
    if (next == EOF) {
      if (std::ferror(file_)) return false;  // the next read reports it
      file_ended_ = true;
    } else {
      std::ungetc(next, file_);
    }
  }
  return file_ended_;
}

}  // namespace zivuvi
