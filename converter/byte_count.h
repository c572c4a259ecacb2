// How many bytes of a range are one value: the delimiters of a piece of a
// line too long for the block. 32 bytes at a time on the vector code paths
// (line_kernel.h), eight at a time on the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivuvi {

std::int64_t count_bytes(const char* first, const char* last, char wanted);

}  // namespace zivuvi
