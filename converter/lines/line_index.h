// Where the lines and fields of a block of text end: a bit for each line
// feed, zero byte and field end (a delimiter or a line feed), set in one pass
// over the bytes as they are read, which also finds the carriage returns and
// 0x1A bytes that the reader drops or stops at. Cutting the text into runs
// of lines, finding a line's end and the kernels' finding of fields then ask
// the bits, never the bytes again. Offsets count from the block's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vector_paths.h"

namespace zivuvi {

inline constexpr std::size_t kMaxIndexedBlockSize = 256 * 1024;

// Where the bits of an index go, a bit a byte.
struct IndexBits {
  char delimiter;
  std::uint64_t* line_feeds;
  std::uint64_t* field_ends;
  std::uint64_t* zero_bytes;
};

// Where indexing stopped: at a dropped byte, or where the whole words end.
struct IndexStop {
  std::size_t at;
  bool at_dropped_byte;
};

// Indexes the whole words of block[at, to), `at` being a multiple of 64, up
// to a dropped byte when stop_at_dropped. The code path chooses the way
// (code_paths.h); each sets the same bits.
using WordIndexer = IndexStop (*)(const char* block, std::size_t at, std::size_t to,
                                  bool stop_at_dropped, IndexBits bits);
// The bits set in words[0, count).
using BitCounter = std::int64_t (*)(const std::uint64_t* words, std::size_t count);

struct ByteIndexer {
  WordIndexer index_words;
  BitCounter count_bits;
};

// Eight bytes a word, on any processor.
IndexStop index_words_by_words(const char* block, std::size_t at, std::size_t to,
                               bool stop_at_dropped, IndexBits bits);
std::int64_t count_bits_portably(const std::uint64_t* words, std::size_t count);
#if defined(__SSE2__)
// Part of every x86-64 processor: no choice at run time is needed.
IndexStop index_words_sse2(const char* block, std::size_t at, std::size_t to, bool stop_at_dropped,
                           IndexBits bits);
#endif
#ifdef ZIVUVI_HAS_VECTOR_PATHS
IndexStop index_words_avx2(const char* block, std::size_t at, std::size_t to, bool stop_at_dropped,
                           IndexBits bits);
IndexStop index_words_avx512(const char* block, std::size_t at, std::size_t to,
                             bool stop_at_dropped, IndexBits bits);
std::int64_t count_bits_by_popcnt(const std::uint64_t* words, std::size_t count);
#endif

// The ends of the lines and fields of one block, which the line index
// keeps apart from its other bits: they stay with the block while threads
// convert its text.
struct BlockEnds {
  static constexpr std::size_t kWords = kMaxIndexedBlockSize / 64;
  std::uint64_t line_feeds[kWords];
  std::uint64_t field_ends[kWords];  // delimiters and line feeds
};

// The bits of a bitmap's word `word` that stand for offsets [first, last),
// which the word has some of.
constexpr std::uint64_t bits_between(std::size_t word, std::size_t first, std::size_t last) {
  std::uint64_t bits = ~std::uint64_t{0};
  if (word == first / 64) bits <<= first % 64;
  if (last - word * 64 < 64) bits &= (std::uint64_t{1} << (last - word * 64)) - 1;
  return bits;
}

class LineIndex {
 public:
  static constexpr std::size_t kNotFound = SIZE_MAX;

  char delimiter() const { return delimiter_; }

  // Classifies bytes, and counts bits, the indexer's way from now on,
  // finding `delimiter` among them.
  void use(ByteIndexer indexer, char delimiter) {
    indexer_ = indexer;
    delimiter_ = delimiter;
  }

  // Where the line and field ends of the block indexed from now on go.
  void put_ends_in(BlockEnds* ends) { ends_ = ends; }
  const BlockEnds* ends() const { return ends_; }

  // Indexes block[from, to), up to its first carriage return or 0x1A: returns
  // that byte's offset, or kNotFound when there is none. Bits past the
  // returned offset are meaningless until those bytes are indexed.
  std::size_t index_to_dropped_byte(const char* block, std::size_t from, std::size_t to);

  // Indexes block[from, to), where no carriage return or 0x1A is left.
  void index(const char* block, std::size_t from, std::size_t to);

  // Queries about [first, last), which is indexed.
  std::int64_t line_feeds(std::size_t first, std::size_t last) const;
  std::int64_t field_ends(std::size_t first, std::size_t last) const;
  // The offset of the first line feed, the last one, the first zero byte or
  // the last field end; kNotFound when there is none.
  std::size_t first_line_feed(std::size_t first, std::size_t last) const;
  std::size_t last_line_feed(std::size_t first, std::size_t last) const;
  std::size_t first_zero_byte(std::size_t first, std::size_t last) const;
  std::size_t last_field_end(std::size_t first, std::size_t last) const;
  // The offset of the nth line feed from `first`, counting from 1: there
  // are at least n.
  std::size_t nth_line_feed(std::size_t first, std::size_t n) const;

 private:
  ByteIndexer indexer_{index_words_by_words, count_bits_portably};
  char delimiter_ = ',';
  BlockEnds* ends_ = nullptr;
  std::uint64_t zero_bytes_[BlockEnds::kWords];
};

// The text of a block with its ends, bit i of word i / 64 for the byte at
// offset i, which chunks of it carry to the threads that convert them.
struct IndexedBlock {
  const char* block;
  const BlockEnds* ends;

  std::size_t offset(const char* in_block) const {
    return static_cast<std::size_t>(in_block - block);
  }
};

}  // namespace zivuvi
