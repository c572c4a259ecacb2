// Deflate level 1 with zlib, which gives the same bytes for the same block
// in every process; where libdeflate is found, its level 1 for the whole
// streams of -z's gzip members (1.8x zlib's speed here, and as repeatable)
// and for CRC-32. libdeflate has no flush: it cannot end a block of -v7's
// one zlib stream anywhere but at the stream's end. ISA-L's deflate, 2.2x
// zlib's speed, deflated the same block in two ways, both valid, about one
// process in 100 to 200 with address randomization (never without it), and
// the same table's -z file differed from run to run.
#include "deflate_codec.h"

#include <new>

#include <zlib.h>
#ifdef ZIVUVI_HAS_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// zlib's raw deflate at level 1, its state kept from block to block, and
// libdeflate's, made on first use.
struct ZlibState {
  z_stream stream{};
  bool ready = false;
#ifdef ZIVUVI_HAS_LIBDEFLATE
  libdeflate_compressor* whole = nullptr;
#endif
  ~ZlibState() {
    if (ready) deflateEnd(&stream);
#ifdef ZIVUVI_HAS_LIBDEFLATE
    if (whole != nullptr) libdeflate_free_compressor(whole);
#endif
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

std::int64_t deflate_whole(void* state, const unsigned char* in, std::size_t size,
                           unsigned char* out, std::size_t capacity) {
#ifdef ZIVUVI_HAS_LIBDEFLATE
  auto& own = *static_cast<ZlibState*>(state);
  if (own.whole == nullptr) own.whole = libdeflate_alloc_compressor(1);
  if (own.whole == nullptr) return -1;
  const std::size_t written = libdeflate_deflate_compress(own.whole, in, size, out, capacity);
  return written == 0 ? -1 : static_cast<std::int64_t>(written);
#else
  return zlib_deflate(*static_cast<ZlibState*>(state), in, size, out, capacity, 1);
#endif
}

std::uint32_t check(int zlib, const unsigned char* data, std::size_t size) {
#ifdef ZIVUVI_HAS_LIBDEFLATE
  if (!zlib) return libdeflate_crc32(0, data, size);
#endif
  // zlib's lengths are 32-bit; a block is far below that.
  const auto length = static_cast<uInt>(size);
  return static_cast<std::uint32_t>(zlib ? adler32(1, data, length) : crc32(0, data, length));
}

std::uint32_t combine(int zlib, std::uint32_t first, std::uint32_t second,
                      std::uint64_t second_size) {
  const auto length = static_cast<z_off_t>(second_size);
  return static_cast<std::uint32_t>(zlib ? adler32_combine(first, second, length)
                                         : crc32_combine(first, second, length));
}

#ifdef ZIVUVI_HAS_LIBDEFLATE
constexpr char kName[] = "zlib and libdeflate";
#else
constexpr char kName[] = "zlib";
#endif

constexpr DeflateCodec kCodec{kName,         new_state, delete_state, deflate_block,
                              deflate_whole, check,     combine};

}  // namespace

extern "C" __attribute__((visibility("default"))) const DeflateCodec* zivuvi_deflate_codec() {
  return &kCodec;
}
