// Whole lines of numbers of the plainest shapes converted several fields at
// once with the processor's vector instructions, where it has them: the ends
// of the fields of many lines are taken first from the block's index, so
// that no field waits for the one before it to be read. Every line it does
// not take goes the usual way (line_converter.h), and every value it gives
// is the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_index.h"
#include "vector_paths.h"

namespace zivuvi {

// Bytes past a 32-byte block's start that the kernels may read: the block,
// its fields and their exponents. They take only what has that much text
// after it.
inline constexpr std::ptrdiff_t kKernelReadsAhead = 64;

// Values one call converts at most: lines of more columns go the usual way.
inline constexpr std::int32_t kLineKernelValues = 256;

// Converts the whole lines at `first`, in the indexed block `text`, into
// values, as many as kLineKernelValues holds, up to the first that it leaves
// to the usual way: a line that has other than `columns` fields, a field
// that is not a number of at most 16 bytes and 15 digits (sign, point or
// separator, exponent of at most 3 digits) that Clinger's fast path takes, a
// zero byte, a line near `last`. A number may also have up to 32 bytes and
// 19 significant digits, as values printed in full have, with any power that
// Eisel and Lemire's rounding takes without the range rules. Its fields end
// where the block's bits mark a field end (line_index.h): the bytes are read
// for their digits alone.
// Returns how many lines it converted, and sets next_line past them.
// `values` has room for kLineKernelValues, which the kernel may write past
// the values it converts.
using LineKernel = std::int32_t (*)(IndexedBlock text, const char* first, const char* last,
                                    char decimal_separator, std::int32_t columns, double* values,
                                    const char** next_line);

// The same for the fields at the start of a line too long for the block, or
// of a piece of one (line_converter.h): converts up to `wanted` fields that a
// delimiter ends, at most kLineKernelValues, and sets next_field past the
// last.
using PieceKernel = std::int32_t (*)(IndexedBlock text, const char* first, const char* last,
                                     char decimal_separator, std::int32_t wanted, double* values,
                                     const char** next_field);

// Both kernels of one instruction set; null where there are none.
struct LineKernels {
  LineKernel convert_lines;
  PieceKernel convert_piece;
};

#ifdef ZIVUVI_HAS_VECTOR_PATHS
extern const LineKernels kAvx2LineKernels;
extern const LineKernels kAvx512LineKernels;
#endif

}  // namespace zivuvi
