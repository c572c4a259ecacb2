// A gzip or zlib stream written on several threads at once, as pigz does.
// The head of the file goes first, uncompressed in stored blocks, so that it
// can be written again in place once the dimensions are known, as the
// uncompressed file's head is, with no pass to count the lines first. The
// bytes after it are cut into blocks at fixed places, each block deflated on
// its own (no history from the block before). gzip (-z): the head and each
// block a member of its own, one after another, which gzip, zcat, Python and
// Octave's load read as one file, and which a compressor without a flush
// (libdeflate) can make. zlib (-v7's element): one stream, each block ended
// on a byte boundary by a full flush, the last by the final block, in order
// under one header with one checksum combined from the blocks': MATLAB's
// element must be one stream, and Octave and matio read several as wrong
// values without a word. The bytes depend on the block size and the
// compressor, never on the thread count. Memory is a ring of blocks sized by
// the threads, whatever the stream's length.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deflate_codec.h"

namespace zivuvi {

// chunks: -v7.3 -z's dataset, each block a chunk of whole rows or a piece
// of one (padded with zeros to the chunk's size), deflated as a zlib stream
// of its own and written after its size (4 bytes, little-endian), for
// libhdf5 to take (mat73_file.h); no head.
enum class Container : std::uint8_t { gzip, zlib, chunks };

// The compressor: the module loaded on first use, or the one built in;
// null when the build has none (it needs zlib).
const DeflateCodec* loaded_deflate_codec();
bool can_compress();

inline constexpr std::size_t kCompressedBlockSize = 256 * 1024;
// Deflate's worst case, stored blocks, adds 5 bytes per 64 KiB; a compressor
// that still overruns this fails the run rather than write a short block.
inline constexpr std::size_t kCompressedCapacity =
    kCompressedBlockSize + kCompressedBlockSize / 64 + 1024;
// A chunk's zlib stream at most: header, deflate and Adler-32.
inline constexpr std::size_t kCompressedChunkCapacity = kCompressedCapacity + 6;

// The chunks of a deflated dataset (-v7.3 -z): rows of row_length values
// (as HDF5 orders them) in chunks of rows x length, each at most 32 Ki values
// (one block), so that the converting threads deflate them as they deflate
// -z's blocks. A row longer than a chunk goes in pieces, its last padded.
struct ChunkShape {
  std::int64_t row_length;
  std::int64_t rows;    // a chunk's
  std::int64_t length;  // of a chunk's rows
};
ChunkShape chunk_shape(std::int64_t row_length);

class CompressedStream {
 public:
  // Writes the header at `offset` in the destination, where it stands; up
  // to `threads` threads compress, the calling one among them. failed()
  // when the system refused the memory, no thread being needed for the
  // bytes to come out right.
  CompressedStream(std::FILE* destination, std::int64_t offset, Container container,
                   unsigned threads, const DeflateCodec* codec, ChunkShape chunk = {});
  ~CompressedStream();
  CompressedStream(const CompressedStream&) = delete;
  CompressedStream& operator=(const CompressedStream&) = delete;

  // The head's bytes, before any write: stored, not compressed.
  void write_head(const void* data, std::size_t size);

  // The head is given again, of the same length, by write_head before
  // finish, which writes it over the first in place: for a destination that
  // can seek.
  void restart_head();

  // The next bytes of the uncompressed stream.
  void write(const void* data, std::size_t size);

  // The last block and the trailer. False when anything failed since the
  // start; the destination is not closed.
  bool finish();

  bool failed() const { return failed_; }
  int error_number() const { return error_number_; }
  // Bytes written to the destination, header and trailer included.
  std::int64_t written() const { return written_bytes_; }

  struct Block;

 private:
  Block& filling() { return *blocks_[submitted_ % blocks_.size()]; }
  void submit(bool last);
  // Waits, compressing what no thread has taken meanwhile, until the block
  // that `filling` will reuse is written.
  void wait_for_free_block();
  // The caller's wait, with the lock held, until `done`: it writes what is
  // compressed and compresses what no thread has taken rather than sleep.
  template <class Done>
  void help_until(std::unique_lock<std::mutex>& lock, Done done) {
    for (;;) {
      write_done_blocks(lock);
      if (done()) return;
      if (taken_ != submitted_) {
        compress_next(lock);
      } else {
        block_done_.wait(lock);
      }
    }
  }
  // Writes the compressed blocks in order, as far as they are done. Called
  // by the caller's thread only.
  void write_done_blocks(std::unique_lock<std::mutex>& lock);
  void compress_next(std::unique_lock<std::mutex>& lock);
  void work();
  void put(const void* data, std::size_t size);
  // Writes the head in stored blocks where the destination is.
  void put_head();
  bool write_head_again();

  // Adler-32 for zlib streams, CRC-32 for gzip's members.
  int zlib() const { return container_ == Container::gzip ? 0 : 1; }
  // Bytes of the chunk being filled, from where it stands in its row.
  std::size_t chunk_size() const;
  // Ends the chunk being filled: zeros to its size.
  void pad_chunk();

  std::FILE* const destination_;
  const Container container_;
  // With Container::chunks: a chunk's bytes, and those of a row that is cut
  // in pieces, each padded at its end (0: rows lie whole in the chunks).
  std::size_t chunk_bytes_ = 0;
  std::size_t padded_row_bytes_ = 0;
  std::size_t row_at_ = 0;  // bytes of that row before the chunk being filled
  const DeflateCodec* const codec_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  // Counts of blocks, guarded by mutex_; submitted_ and written_ change on
  // the caller's thread only.
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  int error_number_ = 0;
  std::int64_t written_bytes_ = 0;
  std::uint64_t input_size_ = 0;
  std::uint32_t check_ = 0;  // CRC-32 or Adler-32 of the blocks written so far
  const std::int64_t offset_;
  std::string head_;
  std::int64_t head_at_ = -1;  // in the stream, once the head is written
  std::size_t head_written_size_ = 0;
  bool head_restarted_ = false;
};

}  // namespace zivuvi
