// How many bytes of a range are one value: the line feeds of a run of short
// lines, the delimiters of a piece of a long one. 32 bytes at a time on the
// vector code paths (line_kernel.h), eight at a time on the portable one.
#pragma once

#include <cstdint>

namespace zivuvi {

std::int64_t count_bytes(const char* first, const char* last, char wanted);

}  // namespace zivuvi
