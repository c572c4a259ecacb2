/*
 * Cuts a byte stream into blocks, compresses them on several threads and writes the results in
 * input order. The blocks form a ring indexed by three counts, with written_ <= taken_ <=
 * submitted_: the caller fills and submits, a worker or the caller takes and compresses, and the
 * caller alone writes. The mutex guards the counts and the done flags, while a block's bytes are
 * handled without it by the thread that holds the block. The first head must be given before the
 * first write, and finish must run before destruction, or blocks still in the ring are dropped.
 */
#include "compressed_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "platform.h"

#if defined(__linux__) && !defined(ZIVUVI_DEFLATE_BUILT_IN)
#include <dlfcn.h>
#endif

namespace zivuvi {

namespace {

// A gzip member's header and trailer around its deflate stream.
constexpr std::size_t kMemberFrame = 18;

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

// A slot of the ring, reused through the stream. From being taken until it is done it belongs to
// the compressing thread, otherwise to the caller's. Its compressor state is its own, so two
// threads never share one.
struct CompressedStream::Block {
  explicit Block(const DeflateCodec& codec) : codec_(codec), state(codec.new_state()) {}
  ~Block() {
    if (state != nullptr) codec_.delete_state(state);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  const DeflateCodec& codec_;
  void* state;
  std::unique_ptr<unsigned char[]> input{new unsigned char[kCompressedBlockSize]};
  // The extra 18 bytes hold gzip's 10 + 8, or a chunk's 4 + 2 + 4, so deflate can be offered the
  // full kCompressedCapacity.
  std::unique_ptr<unsigned char[]> output{new unsigned char[kCompressedCapacity + kMemberFrame]};
  std::size_t input_size = 0;
  std::size_t output_size = 0;
  std::uint32_t check = 0;
  bool last = false;
  bool done = false;
  // Kept in the block because failed_ has no lock and is set on the caller's thread only.
  bool failed = false;
};

const DeflateCodec* loaded_deflate_codec() {
#if defined(ZIVUVI_DEFLATE_BUILT_IN)
  return zivuvi_deflate_codec();
#elif defined(__linux__)
  // Initialized once, even with several threads calling; a null result is kept too, so a failed
  // load is not tried again.
  static const DeflateCodec* const codec = [] {
    for (const std::string& place : module_places(ZIVUVI_DEFLATE_MODULE)) {
      // Never closed: the process ends soon after.
      if (void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        const auto get = reinterpret_cast<GetDeflateCodec>(dlsym(module, ZIVUVI_DEFLATE_FUNCTION));
        // The first module that opens decides: if it lacks the function, later places are not
        // tried.
        return get != nullptr ? get() : nullptr;
      }
    }
    return static_cast<const DeflateCodec*>(nullptr);
  }();
  return codec;
#else
  return nullptr;
#endif
}

bool can_compress() {
  return loaded_deflate_codec() != nullptr;
}

namespace {

void store_little_endian(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void store_big_endian(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

}  // namespace

// row_length must be at least 1, as the last line divides by it. A chunk holds up to 32768 values:
// rows of 100 go 327 to a chunk, while a row of 70000 is cut into three pieces of 32768, the last
// one padded.
ChunkShape chunk_shape(std::int64_t row_length) {
  constexpr auto kChunkValues = static_cast<std::int64_t>(kCompressedBlockSize / sizeof(double));
  if (row_length >= kChunkValues) return {row_length, 1, kChunkValues};
  return {row_length, kChunkValues / row_length, row_length};
}

CompressedStream::CompressedStream(std::FILE* destination, std::int64_t offset, Container container,
                                   unsigned threads, const DeflateCodec* codec, ChunkShape chunk)
    : destination_(destination),
      container_(container),
      chunk_bytes_(static_cast<std::size_t>(chunk.rows * chunk.length) * sizeof(double)),
      padded_row_bytes_(chunk.length < chunk.row_length
                            ? static_cast<std::size_t>(chunk.row_length) * sizeof(double)
                            : 0),
      codec_(codec),
      offset_(offset) {
  if (codec == nullptr) {
    failed_ = true;
    return;
  }
  // One block filling, one being written, one for each thread compressing.
  threads = std::min(threads, kMaxCompressingThreads);
  // With threads = 4 this makes six blocks, and three threads are started below, the caller being
  // the fourth.
  const std::size_t blocks = std::size_t{threads} + 2;
  try {
    blocks_.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
      blocks_.push_back(std::make_unique<Block>(*codec));
      if (blocks_.back()->state == nullptr) blocks_.clear();
    }
    threads_.reserve(threads);
  } catch (const std::bad_alloc&) {
    blocks_.clear();
  }
  if (blocks_.empty()) {
    failed_ = true;
    error_number_ = ENOMEM;
    return;
  }
  // The calling thread compresses too, when it waits.
  for (unsigned i = 1; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      // Fewer threads, or none, change only the speed: submit compresses on the spot when threads_
      // is empty.
      break;
    }
  }
  // gzip's members carry their own headers.
  if (container == Container::zlib) put(kZlibHeader, sizeof kZlibHeader);
  // 1 is the Adler-32 of no bytes, so combining it with the first block's check gives that block's
  // own.
  check_ = 1;
}

CompressedStream::~CompressedStream() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

// After a failure nothing more is written, so the first error number stands.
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

// The number of bytes written depends only on the head's size, which lets write_head_again lay a
// new head exactly over the old one. For chunks, setting head_at_ just marks this step as done.
void CompressedStream::put_head() {
  head_at_ = written_bytes_;
  if (container_ == Container::chunks) return;
  head_written_size_ = head_.size();
  const bool member = container_ == Container::gzip;
  if (member) put(kGzipHeader, sizeof kGzipHeader);
  constexpr std::size_t kLargestStoredBlock = 65535;
  // A member's stream has a block, its last final, even for no head.
  std::size_t at = 0;
  // A stored block's length has 16 bits: a head of 70000 bytes goes as 65535 and 4465, each after
  // 5 bytes of block header.
  do {
    const auto length =
        static_cast<std::uint16_t>(std::min(kLargestStoredBlock, head_.size() - at));
    const auto complement = static_cast<std::uint16_t>(~length);
    const bool final_block = member && at + length == head_.size();
    // Stored: the final bit, two zero bits, then to the byte's end.
    const unsigned char stored[] = {
        static_cast<unsigned char>(final_block ? 1 : 0), static_cast<unsigned char>(length & 0xFF),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(complement & 0xFF),
        static_cast<unsigned char>(complement >> 8)};
    put(stored, sizeof stored);
    put(head_.data() + at, length);
    at += length;
  } while (at < head_.size());
  if (member) {
    unsigned char trailer[8];
    const auto* head = reinterpret_cast<const unsigned char*>(head_.data());
    store_little_endian(trailer, codec_->check(zlib(), head, head_.size()));
    store_little_endian(trailer + 4, static_cast<std::uint32_t>(head_.size()));
    put(trailer, sizeof trailer);
  }
}

bool CompressedStream::write_head_again() {
  // failed_ is not set here; finish turns this false into EIO.
  if (head_.size() != head_written_size_) return false;
  if (std::fseek(destination_, static_cast<long>(offset_ + head_at_), SEEK_SET) != 0) {
    failed_ = true;
    error_number_ = errno;
    return false;
  }
  // put counts these bytes again, though they replace ones already counted.
  const std::int64_t written = written_bytes_;
  put_head();
  written_bytes_ = written;
  return !failed_;
}

void CompressedStream::write(const void* data, std::size_t size) {
  // filling() takes a remainder by the ring's size, so an empty ring must not reach it.
  if (failed_ && blocks_.empty()) return;
  if (head_at_ < 0) put_head();
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    Block& block = filling();
    // Worked out anew for each block, since a chunk's size changes with its place in the row.
    const std::size_t block_size =
        container_ == Container::chunks ? chunk_size() : kCompressedBlockSize;
    const std::size_t taken = std::min(size, block_size - block.input_size);
    std::memcpy(block.input.get() + block.input_size, bytes, taken);
    block.input_size += taken;
    bytes += taken;
    size -= taken;
    if (block.input_size == block_size) {
      if (container_ == Container::chunks) pad_chunk();
      submit(false);
    }
  }
}

// For a row of 70000 values (560000 bytes) the pieces are 262144, 262144 and 35712 bytes;
// pad_chunk then adds 226432 zeros to the last.
std::size_t CompressedStream::chunk_size() const {
  if (padded_row_bytes_ == 0) return chunk_bytes_;
  return std::min(chunk_bytes_, padded_row_bytes_ - row_at_);
}

void CompressedStream::pad_chunk() {
  Block& block = filling();
  if (padded_row_bytes_ != 0) {
    row_at_ += block.input_size;
    if (row_at_ == padded_row_bytes_) row_at_ = 0;
  }
  // The buffer is reused, so without this an earlier chunk's bytes would follow the short one.
  std::memset(block.input.get() + block.input_size, 0, chunk_bytes_ - block.input_size);
  block.input_size = chunk_bytes_;
}

bool CompressedStream::finish() {
  if (blocks_.empty()) return false;
  if (head_at_ < 0) put_head();
  // The last chunk, rows short of its own.
  if (container_ == Container::chunks && filling().input_size != 0) pad_chunk();
  // Submitted even when empty: a zlib stream still needs its final block, while gzip and chunks
  // write nothing for it.
  submit(true);
  {
    std::unique_lock lock(mutex_);
    help_until(lock, [&] { return written_ == submitted_; });
  }
  if (container_ == Container::zlib) {
    const auto* head = reinterpret_cast<const unsigned char*>(head_.data());
    // The head's check is taken only now, because restart_head may have replaced the head since it
    // was first written.
    const std::uint32_t check =
        codec_->combine(zlib(), codec_->check(zlib(), head, head_.size()), check_, input_size_);
    unsigned char trailer[4];
    store_big_endian(trailer, check);
    put(trailer, sizeof trailer);
  }
  if (head_restarted_ && !write_head_again() && !failed_) {
    failed_ = true;
    error_number_ = EIO;
  }
  return !failed_;
}

void CompressedStream::submit(bool last) {
  // Set before submitted_ grows, for a worker may take the block as soon as it is counted.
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
  // With six blocks, nine submitted and three written, the next slot is 9 % 6 = 3, still holding
  // the fourth block; the wait ends when written_ reaches 4.
  help_until(lock, [&] { return submitted_ - written_ < blocks_.size(); });
  Block& block = filling();
  block.input_size = 0;
  block.done = false;
  block.failed = false;
}

void CompressedStream::write_done_blocks(std::unique_lock<std::mutex>& lock) {
  while (written_ != submitted_) {
    Block& block = *blocks_[written_ % blocks_.size()];
    if (!block.done) return;
    // Unlocked so that workers go on during the disk write. The block cannot be reused meanwhile,
    // as written_ grows only afterwards.
    lock.unlock();
    if (block.failed && !failed_) {
      failed_ = true;
      error_number_ = EIO;
    }
    put(block.output.get(), block.output_size);
    if (container_ == Container::zlib) {
      check_ = codec_->combine(zlib(), check_, block.check, block.input_size);
    }
    input_size_ += block.input_size;
    lock.lock();
    ++written_;
  }
}

void CompressedStream::compress_next(std::unique_lock<std::mutex>& lock) {
  // Called with the lock held and a block waiting; raising taken_ under the lock gives each block
  // to one thread.
  Block& block = *blocks_[taken_++ % blocks_.size()];
  lock.unlock();
  block.check = codec_->check(zlib(), block.input.get(), block.input_size);
  // Stays 0 for an empty gzip or chunk block, which then counts as done with no output.
  std::int64_t size = 0;
  if (container_ == Container::zlib) {
    size = codec_->deflate(block.state, block.input.get(), block.input_size, block.output.get(),
                           kCompressedCapacity, block.last);
  } else if (block.input_size != 0) {
    // A whole stream of its own: a gzip member (header, deflate, CRC-32 and
    // length), or a chunk's size and zlib stream (header, deflate, Adler-32).
    const bool member = container_ == Container::gzip;
    const unsigned char chunk_head[] = {0, 0, 0, 0, kZlibHeader[0], kZlibHeader[1]};
    const unsigned char* const head = member ? kGzipHeader : chunk_head;
    const std::size_t head_size = member ? sizeof kGzipHeader : sizeof chunk_head;
    unsigned char* const out = block.output.get();
    std::memcpy(out, head, head_size);
    size = codec_->deflate_whole(block.state, block.input.get(), block.input_size, out + head_size,
                                 kCompressedCapacity);
    if (size >= 0) {
      unsigned char* const trailer = out + head_size + size;
      if (member) {
        store_little_endian(trailer, block.check);
        store_little_endian(trailer + 4, static_cast<std::uint32_t>(block.input_size));
      } else {
        store_big_endian(trailer, block.check);
      }
      // If deflate gave 1000 bytes, a member is 1018 in all; a chunk is 1010, and its size field
      // says 1006, leaving out its own 4 bytes.
      size += static_cast<std::int64_t>(head_size + (member ? 8 : 4));
      if (!member) store_little_endian(out, static_cast<std::uint32_t>(size - 4));
    }
  }
  block.failed = size < 0;
  block.output_size = size < 0 ? 0 : static_cast<std::size_t>(size);
  lock.lock();
  block.done = true;
  block_done_.notify_all();
}

void CompressedStream::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The caller may have taken the block that a worker was woken for, so the counts are checked
    // again under the lock.
    work_ready_.wait(lock, [&] { return stopping_ || taken_ != submitted_; });
    if (stopping_) return;
    compress_next(lock);
  }
}

}  // namespace zivuvi
