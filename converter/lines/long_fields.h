// Fields of up to 32 bytes and 19 significant digits, as values printed in
// full (%.17g) have, for the line kernels (line_kernel.h) where their 16-byte
// lanes stop: two at a time, a field a vector, without a branch on their
// shape, and every value the same bits as the usual way's.
#pragma once

#include <cstdint>

#include "vector_targets.h"

namespace zivuvi {

#ifdef ZIVUVI_HAS_VECTOR_PATHS
// Converts the fields that end at ends[from, count) (kernel_fields.h), from
// `first`, into values[from, count), as long as either field of a pair is
// longer than a lane, up to the first it leaves. Returns where it stopped:
// that field's index, or count. Reads what the kernels may read, and before
// a field only from `first` on. Runs on the AVX2 and the AVX-512 paths.
ZIVUVI_AVX2 std::int32_t convert_long_fields(const char* first, const std::uint32_t* ends,
                                             std::int32_t from, std::int32_t count,
                                             char decimal_separator, double* values);
#endif

}  // namespace zivuvi
