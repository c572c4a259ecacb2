// Deflate level 1 with ISA-L where the build found it (2.2x zlib's speed),
// else zlib; zlib combines the checks either way.
#include "deflate_codec.h"

#include <new>

#include <zlib.h>
#ifdef ZIVUVI_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

// zlib's raw deflate at level 1, its state kept from block to block.
struct ZlibState {
  z_stream stream{};
  bool ready = false;
  ~ZlibState() {
    if (ready) deflateEnd(&stream);
  }
};

std::int64_t zlib_deflate(ZlibState& state, const unsigned char* in, std::size_t size,
                          unsigned char* out, std::size_t capacity, int last) {
  z_stream& stream = state.stream;
  if (!state.ready) {
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
    state.ready = true;
  } else if (deflateReset(&stream) != Z_OK) {
    return -1;
  }
  stream.next_in = const_cast<unsigned char*>(in);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(capacity);
  const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
  if (stream.avail_in != 0 || result != (last ? Z_STREAM_END : Z_OK)) return -1;
  return static_cast<std::int64_t>(capacity - stream.avail_out);
}

#ifdef ZIVUVI_HAVE_ISAL

// ISA-L deflated the same few dozen bytes in two ways, about one process in
// 200 (with address randomization; never without it), which made a small
// table's -z file differ from run to run: short blocks go to zlib, which
// always gives the same bytes. Measured up to 256 KiB, longer blocks never
// varied.
constexpr std::size_t kShortestForIsal = 4096;

struct State {
  unsigned char level_buffer[ISAL_DEF_LVL1_DEFAULT];
  ZlibState short_blocks;
};

void* new_state() {
  return new (std::nothrow) State;
}

void delete_state(void* state) {
  delete static_cast<State*>(state);
}

std::int64_t deflate_block(void* state, const unsigned char* in, std::size_t size,
                           unsigned char* out, std::size_t capacity, int last) {
  if (size < kShortestForIsal) {
    return zlib_deflate(static_cast<State*>(state)->short_blocks, in, size, out, capacity, last);
  }
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = static_cast<State*>(state)->level_buffer;
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_DEFLATE;
  stream.flush = last ? NO_FLUSH : FULL_FLUSH;
  stream.end_of_stream = last ? 1 : 0;
  stream.next_in = const_cast<unsigned char*>(in);
  stream.avail_in = static_cast<std::uint32_t>(size);
  stream.next_out = out;
  stream.avail_out = static_cast<std::uint32_t>(capacity);
  if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0) return -1;
  if (last && stream.internal_state.state != ZSTATE_END) return -1;
  return static_cast<std::int64_t>(capacity - stream.avail_out);
}

std::uint32_t check(int zlib, const unsigned char* data, std::size_t size) {
  return zlib ? isal_adler32(1, data, size) : crc32_gzip_refl(0, data, size);
}

#else

void* new_state() {
  return new (std::nothrow) ZlibState;
}

void delete_state(void* state) {
  delete static_cast<ZlibState*>(state);
}

std::int64_t deflate_block(void* state, const unsigned char* in, std::size_t size,
                           unsigned char* out, std::size_t capacity, int last) {
  return zlib_deflate(*static_cast<ZlibState*>(state), in, size, out, capacity, last);
}

std::uint32_t check(int zlib, const unsigned char* data, std::size_t size) {
  // zlib's lengths are 32-bit; a block is far below that.
  const auto length = static_cast<uInt>(size);
  return static_cast<std::uint32_t>(zlib ? adler32(1, data, length) : crc32(0, data, length));
}

#endif

std::uint32_t combine(int zlib, std::uint32_t first, std::uint32_t second,
                      std::uint64_t second_size) {
  const auto length = static_cast<z_off_t>(second_size);
  return static_cast<std::uint32_t>(zlib ? adler32_combine(first, second, length)
                                         : crc32_combine(first, second, length));
}

#ifdef ZIVUVI_HAVE_ISAL
constexpr char kName[] = "ISA-L";
#else
constexpr char kName[] = "zlib";
#endif

constexpr DeflateCodec kCodec{kName, new_state, delete_state, deflate_block, check, combine};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DeflateCodec* zivuvi_deflate_codec() {
  return &kCodec;
}
