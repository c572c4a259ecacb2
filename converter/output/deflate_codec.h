// The compressor behind -z and -v7 (deflate_codec.cpp), plain C so that it
// can live in a module of its own: on Linux the tool loads it only when it
// compresses, for every shared library linked into the tool costs every run
// about a millisecond (a small table's run took 4.3 ms, 5.1 ms with the
// compressors linked in). Windows links it in.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZIVUVI_DEFLATE_MODULE "zivuvi_deflate.so"
#define ZIVUVI_DEFLATE_FUNCTION "zivuvi_deflate_codec"

extern "C" {

struct DeflateCodec {
  const char* name;
  // A compressor's state for one block at a time; null when memory is refused.
  void* (*new_state)();
  void (*delete_state)(void* state);
  // Raw deflate of `size` bytes into `out`, ended by a full flush on a byte
  // boundary, or by the final block when `last`: the bytes written, or -1
  // when they do not fit in `capacity` or the compressor fails.
  std::int64_t (*deflate)(void* state, const unsigned char* in, std::size_t size,
                          unsigned char* out, std::size_t capacity, int last);
  // A whole raw deflate stream of the bytes, its last block final: a gzip
  // member's. The bytes written, or -1.
  std::int64_t (*deflate_whole)(void* state, const unsigned char* in, std::size_t size,
                                unsigned char* out, std::size_t capacity);
  // CRC-32 (gzip) or, with `zlib`, Adler-32 of the bytes, and the check of
  // two runs of bytes one after the other from theirs.
  std::uint32_t (*check)(int zlib, const unsigned char* data, std::size_t size);
  std::uint32_t (*combine)(int zlib, std::uint32_t first, std::uint32_t second,
                           std::uint64_t second_size);
};

using GetDeflateCodec = const DeflateCodec* (*)();

// The codec of this module or build.
const DeflateCodec* zivuvi_deflate_codec();
}
