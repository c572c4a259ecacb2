// Where the lines of a block of text end: a bit for each line feed and each
// zero byte, set in one pass over the bytes as they are read, which also
// finds the carriage returns and 0x1A bytes that the reader drops or stops
// at. Cutting the text into runs of lines and finding a line's end then asks
// the bits, never the bytes again. Offsets count from the block's start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivuvi {

// The bytes classified 64 at a time, the chosen code path's way: SSE2 on
// every x86-64 processor where it is the portable path, eight bytes a word
// on other processors. Tests name one to check each against the others.
enum class ByteClassifier : std::uint8_t { words, sse2, avx2, avx512 };

// The classifier the chosen code path uses (line_kernel.h).
ByteClassifier chosen_classifier();
bool processor_classifies(ByteClassifier classifier);

class LineIndex {
 public:
  static constexpr std::size_t kNotFound = SIZE_MAX;
  static constexpr std::size_t kMaxBlockSize = 256 * 1024;

  // Classifies bytes, and counts bits, the classifier's way from now on.
  void use(ByteClassifier classifier) { classifier_ = classifier; }

  // Indexes block[from, to), up to its first carriage return or 0x1A: returns
  // that byte's offset, or kNotFound when there is none. Bits past the
  // returned offset are meaningless until those bytes are indexed.
  std::size_t index_to_dropped_byte(const char* block, std::size_t from, std::size_t to);

  // Indexes block[from, to), where no carriage return or 0x1A is left.
  void index(const char* block, std::size_t from, std::size_t to);

  // Queries about [first, last), which is indexed.
  std::int64_t line_feeds(std::size_t first, std::size_t last) const;
  // The offset of the first line feed, the last one, or the first zero byte;
  // kNotFound when there is none.
  std::size_t first_line_feed(std::size_t first, std::size_t last) const;
  std::size_t last_line_feed(std::size_t first, std::size_t last) const;
  std::size_t first_zero_byte(std::size_t first, std::size_t last) const;
  // The offset of the nth line feed from `first`, counting from 1: there
  // are at least n.
  std::size_t nth_line_feed(std::size_t first, std::size_t n) const;

 private:
  static constexpr std::size_t kWords = kMaxBlockSize / 64;

  ByteClassifier classifier_ = ByteClassifier::words;
  std::uint64_t line_feeds_[kWords];
  std::uint64_t zero_bytes_[kWords];
};

}  // namespace zivuvi
