/*
 * Writes a gzip or zlib stream from a ring of blocks that are compressed in parallel and written
 * in order. write() fills a block and submits it; worker threads, or the calling thread when it
 * must wait, compress it, and the calling thread alone writes finished blocks and joins their
 * checks. The mutex guards the counters, written_ <= taken_ <= submitted_, and each block's done
 * flag. The head stays in memory and goes out uncompressed before the first block, so that
 * finish() can overwrite it in place with a restarted head of the same size.
 */
#include "compressed_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "platform.h"

#ifdef ZIVUVI_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef ZIVUVI_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace zivuvi {

namespace {

// Deflate's worst case, stored blocks, adds 5 bytes per 64 KiB; a compressor
// that still overruns this fails the run rather than write a short block.
constexpr std::size_t kCompressedCapacity = kCompressedBlockSize + kCompressedBlockSize / 64 + 1024;

// Each thread's block costs 0.6 MiB; 16 threads compress 6 GB/s of output
// at level 1, more than a disk takes, and the conversion's own ring on 64
// threads leaves 20 MiB of the 64 MiB a run may use.
constexpr unsigned kMaxCompressingThreads = 16;

// No time, no name, "unknown" system, "fastest": the same header on every
// platform and run.
constexpr unsigned char kGzipHeader[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 4, 0xFF};
// Deflate with a 32 KiB window, "fastest", no dictionary.
constexpr unsigned char kZlibHeader[] = {0x78, 0x01};

}  // namespace

// The calling thread sets input_size and last before submission; whichever thread compresses the
// block then sets check, output_size and failed, and sets done under the mutex to hand it back.
// The buffers are kept for the block's next use.
struct CompressedStream::Block {
  std::unique_ptr<unsigned char[]> input{new unsigned char[kCompressedBlockSize]};
  std::unique_ptr<unsigned char[]> output{new unsigned char[kCompressedCapacity]};
  std::size_t input_size = 0;
  std::size_t output_size = 0;
  std::uint32_t check = 0;
  bool last = false;
  bool done = false;
  bool failed = false;
#if defined(ZIVUVI_HAVE_ISAL)
  std::unique_ptr<unsigned char[]> level_buffer{new unsigned char[ISAL_DEF_LVL1_DEFAULT]};
#elif defined(ZIVUVI_HAVE_ZLIB)
  z_stream deflater{};
  bool deflater_ready = false;
  ~Block() {
    if (deflater_ready) deflateEnd(&deflater);
  }
#endif
};

// Depends on zlib even where ISA-L does the compressing, because combine_checks needs zlib's
// functions.
bool can_compress() {
#ifdef ZIVUVI_HAVE_ZLIB
  return true;
#else
  return false;
#endif
}

const char* compressor_name() {
#if defined(ZIVUVI_HAVE_ISAL)
  return "ISA-L";
#elif defined(ZIVUVI_HAVE_ZLIB)
  return "zlib";
#else
  return "none";
#endif
}

namespace {

std::uint32_t check_of(Container container, const unsigned char* data, std::size_t size) {
#if defined(ZIVUVI_HAVE_ISAL)
  return container == Container::gzip ? crc32_gzip_refl(0, data, size)
                                      : isal_adler32(1, data, size);
#elif defined(ZIVUVI_HAVE_ZLIB)
  // zlib's lengths are 32-bit; a block is far below that.
  const auto length = static_cast<uInt>(size);
  return static_cast<std::uint32_t>(container == Container::gzip ? crc32(0, data, length)
                                                                 : adler32(1, data, length));
#else
  (void)container;
  (void)data;
  (void)size;
  return 0;
#endif
}

// The check of two runs of bytes joined, from their separate checks and the second's length,
// without reading the bytes again. This lets blocks be checked on different threads.
std::uint32_t combine_checks(Container container, std::uint32_t first, std::uint32_t second,
                             std::uint64_t second_size) {
#ifdef ZIVUVI_HAVE_ZLIB
  const auto length = static_cast<z_off_t>(second_size);
  return static_cast<std::uint32_t>(container == Container::gzip
                                        ? crc32_combine(first, second, length)
                                        : adler32_combine(first, second, length));
#else
  (void)container;
  (void)first;
  (void)second;
  (void)second_size;
  return 0;
#endif
}

// The block's raw deflate data, ended on a byte boundary (a full flush) or,
// for the last, with the final block. False when the compressor fails.
bool deflate_block(CompressedStream::Block& block) {
#if defined(ZIVUVI_HAVE_ISAL)
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = block.level_buffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_DEFLATE;
  stream.flush = block.last ? NO_FLUSH : FULL_FLUSH;
  stream.end_of_stream = block.last ? 1 : 0;
  stream.next_in = block.input.get();
  stream.avail_in = static_cast<std::uint32_t>(block.input_size);
  stream.next_out = block.output.get();
  stream.avail_out = static_cast<std::uint32_t>(kCompressedCapacity);
  if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0) return false;
  if (block.last && stream.internal_state.state != ZSTATE_END) return false;
  block.output_size = kCompressedCapacity - stream.avail_out;
  return true;
#elif defined(ZIVUVI_HAVE_ZLIB)
  z_stream& stream = block.deflater;
  if (!block.deflater_ready) {
    // Negative window bits ask for raw deflate with no header or trailer of its own, since the
    // stream writes those once around all the blocks.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    block.deflater_ready = true;
  } else if (deflateReset(&stream) != Z_OK) {
    return false;
  }
  stream.next_in = block.input.get();
  stream.avail_in = static_cast<uInt>(block.input_size);
  stream.next_out = block.output.get();
  stream.avail_out = static_cast<uInt>(kCompressedCapacity);
  const int result = deflate(&stream, block.last ? Z_FINISH : Z_FULL_FLUSH);
  if (stream.avail_in != 0 || result != (block.last ? Z_STREAM_END : Z_OK)) return false;
  block.output_size = kCompressedCapacity - stream.avail_out;
  return true;
#else
  (void)block;
  return false;
#endif
}

void store_little_endian(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void store_big_endian(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

}  // namespace

CompressedStream::CompressedStream(std::FILE* destination, std::int64_t offset, Container container,
                                   unsigned threads)
    : destination_(destination), container_(container), offset_(offset) {
  // blocks_ stays empty here, which is how write() and finish() know to do nothing.
  if (!can_compress()) {
    failed_ = true;
    return;
  }
  // One block filling, one being written, one for each thread compressing.
  threads = std::min(threads, kMaxCompressingThreads);
  const std::size_t blocks = std::size_t{threads} + 2;
  try {
    blocks_.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i)
      blocks_.push_back(std::make_unique<Block>());
    threads_.reserve(threads);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_number_ = ENOMEM;
    return;
  }
  // The calling thread compresses too, when it waits.
  for (unsigned i = 1; i < threads; ++i) {
    // Fewer threads, even none, still work: submit() compresses the block itself when threads_ is
    // empty, and a waiting caller compresses what no worker has taken.
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      break;
    }
  }
  if (container == Container::gzip) {
    put(kGzipHeader, sizeof kGzipHeader);
  } else {
    put(kZlibHeader, sizeof kZlibHeader);
  }
  // The checks of no bytes: 0 for CRC-32, 1 for Adler-32.
  check_ = container == Container::gzip ? 0 : 1;
}

// Blocks still queued are dropped and nothing more is written: only finish() completes the stream.
// Setting stopping_ under the mutex keeps a worker from missing the wake-up between its test and
// its wait.
CompressedStream::~CompressedStream() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

void CompressedStream::put(const void* data, std::size_t size) {
  if (failed_) return;
  if (!write_both(destination_, data, size, nullptr, 0)) {
    failed_ = true;
    error_number_ = errno;
    return;
  }
  written_bytes_ += static_cast<std::int64_t>(size);
}

void CompressedStream::write_head(const void* data, std::size_t size) {
  try {
    head_.append(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_number_ = ENOMEM;
  }
}

void CompressedStream::restart_head() {
  head_.clear();
  head_restarted_ = true;
}

// Stored blocks take 5 bytes each beyond the data, so the size depends on the head's length alone
// and a new head of that length fits exactly. A head of 70000 bytes becomes blocks of 65535 and
// 4465, 70010 bytes in all.
void CompressedStream::put_head() {
  head_at_ = written_bytes_;
  head_written_size_ = head_.size();
  constexpr std::size_t kLargestStoredBlock = 65535;
  for (std::size_t at = 0; at < head_.size(); at += kLargestStoredBlock) {
    const auto length =
        static_cast<std::uint16_t>(std::min(kLargestStoredBlock, head_.size() - at));
    const auto complement = static_cast<std::uint16_t>(~length);
    // Not the last block, stored: three zero bits, then to the byte's end.
    const unsigned char stored[] = {
        0, static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(complement & 0xFF), static_cast<unsigned char>(complement >> 8)};
    put(stored, sizeof stored);
    put(head_.data() + at, length);
  }
}

bool CompressedStream::write_head_again() {
  if (head_.size() != head_written_size_) return false;
  if (std::fseek(destination_, static_cast<long>(offset_ + head_at_), SEEK_SET) != 0) {
    failed_ = true;
    error_number_ = errno;
    return false;
  }
  // Overwriting adds nothing to the stream's length, so the count that put() advances is restored.
  const std::int64_t written = written_bytes_;
  put_head();
  written_bytes_ = written;
  return !failed_;
}

void CompressedStream::write(const void* data, std::size_t size) {
  if (failed_ && blocks_.empty()) return;
  if (head_at_ < 0) put_head();
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    Block& block = filling();
    const std::size_t taken = std::min(size, kCompressedBlockSize - block.input_size);
    std::memcpy(block.input.get() + block.input_size, bytes, taken);
    block.input_size += taken;
    bytes += taken;
    size -= taken;
    if (block.input_size == kCompressedBlockSize) submit(false);
  }
}

bool CompressedStream::finish() {
  if (blocks_.empty()) return false;
  if (head_at_ < 0) put_head();
  // The last block may be empty, as when write() got an exact multiple of the block size; it still
  // carries deflate's final block.
  submit(true);
  {
    std::unique_lock lock(mutex_);
    // Write what is ready, then compress what no worker has taken, and sleep only when the oldest
    // block is in a worker's hands; its end wakes this thread.
    while (written_ != submitted_) {
      write_done_blocks(lock);
      if (written_ == submitted_) break;
      if (taken_ != submitted_) {
        compress_next(lock);
      } else {
        block_done_.wait(lock);
      }
    }
  }
  // The head's check is taken only now because the head may have been restarted; the blocks' check
  // has been kept apart from it until here.
  const auto* head = reinterpret_cast<const unsigned char*>(head_.data());
  const std::uint32_t check =
      combine_checks(container_, check_of(container_, head, head_.size()), check_, input_size_);
  unsigned char trailer[8];
  if (container_ == Container::gzip) {
    store_little_endian(trailer, check);
    // gzip keeps the uncompressed size modulo 2^32, so the cast may wrap: 5 GiB is stored as 1
    // GiB.
    store_little_endian(trailer + 4, static_cast<std::uint32_t>(head_.size() + input_size_));
    put(trailer, 8);
  } else {
    store_big_endian(trailer, check);
    put(trailer, 4);
  }
  if (head_restarted_ && !write_head_again() && !failed_) {
    failed_ = true;
    error_number_ = EIO;
  }
  return !failed_;
}

void CompressedStream::submit(bool last) {
  // Set before submitted_ grows, since from then on a worker may take the block.
  filling().last = last;
  {
    std::unique_lock lock(mutex_);
    ++submitted_;
    if (threads_.empty()) {
      compress_next(lock);
    } else {
      work_ready_.notify_one();
    }
    write_done_blocks(lock);
  }
  if (!last) wait_for_free_block();
}

void CompressedStream::wait_for_free_block() {
  std::unique_lock lock(mutex_);
  // A full ring: with 5 blocks, submitted_ 7 and written_ 2, the next block would reuse slot 7 % 5
  // = 2, which holds output not yet written.
  while (submitted_ - written_ >= blocks_.size()) {
    write_done_blocks(lock);
    if (submitted_ - written_ < blocks_.size()) break;
    if (taken_ != submitted_) {
      compress_next(lock);
    } else {
      block_done_.wait(lock);
    }
  }
  Block& block = filling();
  block.input_size = 0;
  block.done = false;
  block.failed = false;
}

// Stops at the first block not done, even if later ones are, because the output and check_ depend
// on the order. The mutex is released for the slow write, and written_ grows only afterwards, so
// the block can't be reused meanwhile. Workers never come here, so failed_, check_ and input_size_
// are changed without the lock.
void CompressedStream::write_done_blocks(std::unique_lock<std::mutex>& lock) {
  while (written_ != submitted_) {
    Block& block = *blocks_[written_ % blocks_.size()];
    if (!block.done) return;
    lock.unlock();
    if (block.failed && !failed_) {
      failed_ = true;
      error_number_ = EIO;
    }
    put(block.output.get(), block.output_size);
    check_ = combine_checks(container_, check_, block.check, block.input_size);
    input_size_ += block.input_size;
    lock.lock();
    ++written_;
  }
}

// Expects the mutex held and an untaken block, and returns with the mutex held again. Raising
// taken_ first gives each block to one thread; the compression itself runs unlocked.
void CompressedStream::compress_next(std::unique_lock<std::mutex>& lock) {
  Block& block = *blocks_[taken_++ % blocks_.size()];
  lock.unlock();
  block.check = check_of(container_, block.input.get(), block.input_size);
  block.failed = !deflate_block(block);
  lock.lock();
  block.done = true;
  block_done_.notify_all();
}

void CompressedStream::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The condition is tested before sleeping, so a block submitted while this worker was busy
    // isn't missed.
    work_ready_.wait(lock, [&] { return stopping_ || taken_ != submitted_; });
    if (stopping_) return;
    compress_next(lock);
  }
}

}  // namespace zivuvi
