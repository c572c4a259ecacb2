// How many bytes of a range are one value: the line feeds of a run of short
// lines, the delimiters of a piece of a long one. 32 bytes at a time on the
// vector code paths (line_kernel.h), eight at a time on the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivuvi {

std::int64_t count_bytes(const char* first, const char* last, char wanted);

// Lines up to this long are cut faster by counting every byte of their run
// than by a search for each line's end.
std::ptrdiff_t longest_line_to_count();

}  // namespace zivuvi
