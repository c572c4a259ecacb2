// The conversion alone: the table already in memory indexed and converted
// block by block, as the source gives it, on one thread, nothing read or
// written while timed. lines_bench TABLE [REPEATS] prints the median MB/s,
// to set beside parse_loop's on the same table (semicolons, decimal point).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "line_converter.h"
#include "octave_writer.h"
#include "whole_file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: lines_bench TABLE [REPEATS]\n", stderr);
    return 2;
  }
  std::vector<char> text;
  if (!read_whole_file(argv[1], text)) return 1;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* const first = text.data();
  const char* const last = first + text.size();
  const auto columns =
      static_cast<std::int32_t>(std::count(first, std::find(first, last, '\n'), ';') + 1);
  const auto lines = static_cast<std::size_t>(std::count(first, last, '\n') + 1);
  auto values = std::make_unique<unsigned char[]>(lines * static_cast<std::size_t>(columns) *
                                                  zivuvi::kValueSize);

  const zivuvi::FieldRules rules = zivuvi::make_field_rules('.', ';');
  auto index = std::make_unique<zivuvi::LineIndex>();
  auto ends = std::make_unique<zivuvi::BlockEnds>();
  index->use(zivuvi::chosen_kernels().index_bytes, ';');
  index->put_ends_in(ends.get());
  std::vector<double> seconds;
  for (int r = 0; r < repeats; ++r) {
    zivuvi::StoredValues sink{values.get(), 0};
    const auto start = std::chrono::steady_clock::now();
    for (const char* block = first; block != last;) {
      const char* block_end = last;
      if (last - block > static_cast<std::ptrdiff_t>(zivuvi::kSourceBlockSize)) {
        block_end = block + zivuvi::kSourceBlockSize;
        while (block_end[-1] != '\n')
          --block_end;
      }
      const auto size = static_cast<std::size_t>(block_end - block);
      index->index(block, 0, size);
      zivuvi::convert_lines({block, ends.get()}, block, block_end, columns, rules, sink);
      block = block_end;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.1f\n", static_cast<double>(text.size()) / seconds[seconds.size() / 2] / 1e6);
  return 0;
}
