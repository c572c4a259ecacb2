// A whole conversion. Byte 0 is the decimal separator, byte 1 the delimiter,
// byte 2 picks the block size and byte 3 the chunk sizes (small ones put every
// line, field and line end across the edges of blocks and chunks), the rest
// is the source. One thread cuts the same chunks as several, and threads hand
// tiny chunks to each other far slower than one converts them: a hash of the
// whole input sends 1 input in 512 to 2 to 4 threads, so that no corpus can
// drift towards the slow case; the same hash sends half of them through
// --nan-inf, picks the code path, and sends half of them into a destination
// that cannot seek, as a pipe, for which the lines are counted first. The
// file written must be exactly the plain model's. Source and destination are
// streams in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "code_paths.h"
#include "conversion.h"
#include "reference_model.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& source, const zivuvi::Tuning& tuning,
                       bool into_pipe) {
  std::fprintf(stderr,
               "%s for a source of %zu bytes (threads %u, block %zu, chunk %zu/%zu, into a %s)\n",
               what, source.size(), tuning.threads, tuning.block_size, tuning.chunk_size,
               tuning.chunk_values, into_pipe ? "pipe" : "file");
  std::abort();
}

// Written bytes kept in memory by a stream that cannot seek.
struct PipeBytes {
  char* bytes;
  std::size_t capacity;
  std::size_t size;
};

std::FILE* open_pipe(PipeBytes& pipe) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
    auto& out = *static_cast<PipeBytes*>(cookie);
    if (size > out.capacity - out.size) return -1;
    std::memcpy(out.bytes + out.size, bytes, size);
    out.size += size;
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&pipe, "wb", functions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || data[0] == 0 || data[1] == 0) return 0;
  const auto separator = static_cast<char>(data[0]);
  const auto delimiter = static_cast<char>(data[1]);
  zivuvi::Tuning tuning = zivuvi::kDefaultTuning;
  if (data[2] < 128) {
    tuning.block_size = 1u + data[2] % 32u;
    tuning.chunk_size = 1u + data[3] % tuning.block_size;
    tuning.chunk_values = 1u + data[3] / 8u % 24u;
  }
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  tuning.threads = hash % 512 == 0 ? 2u + hash / 512 % 3 : 1u;
  // Half the inputs read the words of --nan-inf, and, on two more bits, each
  // code path the processor runs takes its share, and the conversion's own
  // choice, which may trade paths after the first line, the last.
  const bool read_nan_inf_words = (hash >> 16 & 1) != 0;
  const zivuvi::CodePath paths[] = {zivuvi::CodePath::portable, zivuvi::CodePath::avx2,
                                    zivuvi::CodePath::avx512};
  const unsigned path_share = hash >> 17 & 3;
  if (path_share < std::size(paths)) {
    const zivuvi::Kernels* kernels = zivuvi::kernels_of(paths[path_share]);
    tuning.kernels = kernels != nullptr ? kernels : zivuvi::kernels_of(zivuvi::CodePath::portable);
  }
  const std::string source(reinterpret_cast<const char*>(data + 4), size - 4);
  // 64 Ki values still fill the writer's buffer twice over; larger files
  // only cost time.
  constexpr std::int64_t kMaxValues = 1 << 16;
  const zivuvi::reference::Conversion expected = zivuvi::fuzz::model_conversion(
      source, separator, delimiter, "x", kMaxValues, read_nan_inf_words);
  if (expected.columns < 0) return 0;

  // fmemopen wants a buffer even for no bytes.
  char empty = 0;
  std::FILE* input =
      fmemopen(source.empty() ? &empty : const_cast<char*>(source.data()), source.size(), "rb");
  // Room for the largest file the model builds, and more: a file that is too
  // long fails to write rather than being cut.
  static char output_bytes[8 * kMaxValues + 4096];
  const bool into_pipe = (hash >> 19 & 1) != 0;
  PipeBytes pipe{output_bytes, sizeof output_bytes, 0};
  std::FILE* output =
      into_pipe ? open_pipe(pipe) : fmemopen(output_bytes, sizeof output_bytes, "wb");
  if (input == nullptr || output == nullptr) std::abort();
  // Buffers of their own, as a file's stream has: unbuffered, each read took
  // the text a byte at a time (a third of a run's time), and a buffer that
  // stdio allocates would be two allocations a run.
  static char input_buffer[BUFSIZ];
  static char output_buffer[BUFSIZ];
  std::setvbuf(input, input_buffer, _IOFBF, sizeof input_buffer);
  std::setvbuf(output, output_buffer, _IOFBF, sizeof output_buffer);
  const zivuvi::Failure failure =
      zivuvi::convert_table(input, output,
                            zivuvi::Settings{{separator, delimiter, read_nan_inf_words},
                                             {"x", zivuvi::FileFormat::octave_binary}},
                            zivuvi::kFileFormatLimits, tuning);
  std::size_t output_size = pipe.size;
  if (!into_pipe) {
    std::fseek(output, 0, SEEK_END);
    output_size = static_cast<std::size_t>(std::ftell(output));
  }
  std::fclose(output);
  std::fclose(input);
  const std::string_view written(output_bytes, output_size);

  // UTF-16 text is read as UTF-8, where a byte beyond ASCII never stands
  // alone: such a separator is refused before anything is written.
  const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) > 0x7F; };
  const bool utf16 = source.size() >= 2 && ((source[0] == '\xFF' && source[1] == '\xFE') ||
                                            (source[0] == '\xFE' && source[1] == '\xFF'));
  if (utf16 && (beyond_ascii(separator) || beyond_ascii(delimiter))) {
    const zivuvi::Failure refusal = beyond_ascii(separator)
                                        ? zivuvi::Failure::invalid_decimal_separator
                                        : zivuvi::Failure::invalid_delimiter;
    if (failure != refusal || !written.empty()) fail("not refused", source, tuning, into_pipe);
    return 0;
  }
  if (!expected.valid) {
    if (failure != zivuvi::Failure::invalid_data || !written.empty()) {
      fail("accepted", source, tuning, into_pipe);
    }
    return 0;
  }
  if (failure != zivuvi::Failure::none) fail("rejected", source, tuning, into_pipe);
  if (written.size() != 45 + 8 * static_cast<std::size_t>(expected.columns * expected.lines)) {
    fail("wrong size", source, tuning, into_pipe);
  }
  if (written != expected.file) fail("wrong bytes", source, tuning, into_pipe);
  return 0;
}
