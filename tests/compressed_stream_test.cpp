/*
 * Sends generated bytes through CompressedStream into temporary files and has zlib's own inflate
 * read them back. Sizes around the block edges, both containers, several thread counts and piece
 * sizes are tried, and the one-thread stream is the reference that the others must equal byte for
 * byte. Further tests rewrite the head after the values, feed input that hardly compresses and
 * write to a full device. A stream has to be finished before its file is read or its result
 * judged.
 */
#include "compressed_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_contents.h"
#include "platform.h"

namespace zivuvi {
namespace {

// Bytes that compress somewhat, as a table's doubles do, and that differ
// from block to block.
std::string sample_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The fixed start makes the bytes the same on every run, and a shorter sample is the beginning
  // of a longer one.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // In each group of 8, the first five bytes are the state's top four bits (0 to 15) and the
    // last three repeat the group's number modulo 7: byte 13 has 13 % 8 = 5, so it is 1 % 7 = 1.
    bytes[i] = static_cast<char>(i % 8 < 5 ? (state >> 60) : (i / 8) % 7);
  }
  return bytes;
}

// The stream, written in pieces of `piece` bytes.
std::string compressed(const std::string& input, Container container, unsigned threads,
                       std::size_t piece) {
  File file(open_temporary_file());
  CompressedStream stream(file.get(), 0, container, threads, zivuvi_deflate_codec());
  // The last piece is what remains: 1000 bytes in pieces of 7 end with one of 6. Empty input makes
  // no write at all, so finish alone must produce a valid stream.
  for (std::size_t at = 0; at < input.size(); at += piece)
    stream.write(input.data() + at, std::min(piece, input.size() - at));
  EXPECT_TRUE(stream.finish());
  const std::string bytes = testing::file_contents(file.get());
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), stream.written());
  return bytes;
}

// What zlib reads: the whole stream, its checksum and length checked by
// zlib itself, gzip's members one after another as gzip reads them; "" when
// it reports an error or bytes are left over. `streams` counts them.
std::string inflated(const std::string& bytes, Container container, int* streams = nullptr) {
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib expect a gzip wrapper instead of its own.
  if (inflateInit2(&stream, container == Container::gzip ? 16 + 15 : 15) != Z_OK) return "";
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  int ended = 0;
  for (;;) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_STREAM_END) {
      ++ended;
      if (container == Container::zlib || stream.avail_in == 0) break;
      // The reset keeps the input position, so the next round starts at the following gzip member.
      inflateReset(&stream);
    } else if (result != Z_OK) {
      // A stream cut short ends here too: with no input left, inflate reports Z_BUF_ERROR.
      break;
    }
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (streams != nullptr) *streams = ended;
  // The marker keeps a broken stream from passing for an empty input, whose expected result is "".
  return whole ? out : "<not a whole stream>";
}

// gzip: the head (none here) and each block a member; zlib: one stream.
TEST(CompressedStream, GivesBackEveryByteWhateverTheThreadsAndPieces) {
  // Empty, within one block, at and across the blocks' edges.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{1000}, kCompressedBlockSize - 1,
        kCompressedBlockSize, kCompressedBlockSize + 1, 3 * kCompressedBlockSize + 12345}) {
    const std::string input = sample_bytes(size);
    for (const Container container : {Container::gzip, Container::zlib}) {
      SCOPED_TRACE(::testing::Message()
                   << size << " bytes, " << (container == Container::gzip ? "gzip" : "zlib"));
      const std::string one_thread = compressed(input, container, 1, 4096);
      int streams = 0;
      EXPECT_EQ(input, inflated(one_thread, container, &streams));
      // Rounds up: 0 bytes give 0 blocks, exactly one block size gives 1 and one byte more gives
      // 2. With the head's member, gzip has 1, 2 and 3 streams.
      const auto blocks =
          static_cast<int>((size + kCompressedBlockSize - 1) / kCompressedBlockSize);
      EXPECT_EQ(container == Container::gzip ? 1 + blocks : 1, streams);
      for (const unsigned threads : {2u, 3u, 4u, 8u}) {
        for (const std::size_t piece : {std::size_t{7}, std::size_t{100000}}) {
          EXPECT_EQ(one_thread, compressed(input, container, threads, piece))
              << threads << " threads, pieces of " << piece;
        }
      }
    }
  }
}

TEST(CompressedStream, AHeadWrittenAgainInPlaceIsWhatTheStreamHolds) {
  // A head longer than a stored block takes, and one of a few bytes.
  for (const std::size_t head_size : {std::size_t{45}, std::size_t{70000}}) {
    const std::string first_head(head_size, 'a');
    // As long as the first head, since it is written over that head's place with the values
    // already behind it.
    std::string final_head = sample_bytes(head_size);
    const std::string values = sample_bytes(kCompressedBlockSize + 777);
    for (const Container container : {Container::gzip, Container::zlib}) {
      for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{136}}) {
        File file(open_temporary_file());
        const std::string before(static_cast<std::size_t>(offset), 'm');
        std::fwrite(before.data(), 1, before.size(), file.get());
        std::fflush(file.get());
        CompressedStream stream(file.get(), offset, container, 2, zivuvi_deflate_codec());
        stream.write_head(first_head.data(), first_head.size());
        stream.write(values.data(), values.size());
        stream.restart_head();
        stream.write_head(final_head.data(), final_head.size());
        ASSERT_TRUE(stream.finish());
        const std::string bytes = testing::file_contents(file.get());
        EXPECT_EQ(before, bytes.substr(0, before.size()));
        EXPECT_EQ(final_head + values, inflated(bytes.substr(before.size()), container))
            << head_size << " bytes of head at " << offset;
        // The same bytes as a stream given the final head at once.
        File direct(open_temporary_file());
        // Another offset and thread count, and no rewriting: equal bytes show that none of these
        // leaves a trace in the stream.
        CompressedStream in_order(direct.get(), 0, container, 1, zivuvi_deflate_codec());
        in_order.write_head(final_head.data(), final_head.size());
        in_order.write(values.data(), values.size());
        ASSERT_TRUE(in_order.finish());
        EXPECT_EQ(testing::file_contents(direct.get()), bytes.substr(before.size()));
      }
    }
  }
}

TEST(CompressedStream, BytesThatDoNotCompressStayWithinTheBlocksRoom) {
  std::string input(2 * kCompressedBlockSize + 99, '\0');
  std::uint64_t state = 1;
  for (char& c : input) {
    // These shifts would keep a state of 0 at 0 for ever, hence the start at 1.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  const std::string bytes = compressed(input, Container::gzip, 2, 65536);
  EXPECT_EQ(input, inflated(bytes, Container::gzip));
  // Allows the stream to outgrow its input by less than one part in 64: under 6500 bytes for 6400.
  EXPECT_LT(bytes.size(), input.size() + input.size() / 64);
}

TEST(CompressedStream, AFullDeviceFailsTheStream) {
  File full(std::fopen("/dev/full", "wb"));
  if (full.get() == nullptr) GTEST_SKIP() << "no /dev/full";
  // Without a buffer, a write meets the device's error at once and not at a later flush.
  std::setvbuf(full.get(), nullptr, _IONBF, 0);
  CompressedStream stream(full.get(), 0, Container::gzip, 2, zivuvi_deflate_codec());
  const std::string input = sample_bytes(2 * kCompressedBlockSize);
  stream.write(input.data(), input.size());
  EXPECT_FALSE(stream.finish());
  EXPECT_TRUE(stream.failed());
  EXPECT_EQ(ENOSPC, stream.error_number());
}

}  // namespace
}  // namespace zivuvi
