// Whole lines of numbers of the plainest shapes converted several fields at
// once with the processor's vector instructions, where it has them: the ends
// of a line's fields are found first, so that no field waits for the one
// before it to be read. Every line it does not take goes the usual way
// (line_converter.h), and every value it gives is the same bits.
#pragma once

#include <cstdint>

namespace zivuvi {

enum class CodePath : std::uint8_t { portable, avx2 };

// The path conversions take: the best this processor runs, unless the
// environment's ZIVUVI_SIMD=portable asks for the portable one (a
// diagnostic). Tests choose with use_code_path before converting.
CodePath code_path();
void use_code_path(CodePath path);
bool processor_runs(CodePath path);

// Lines of fewer or more columns go the usual way: a single field a line
// costs the kernel more than it saves.
inline constexpr std::int32_t kLineKernelMinColumns = 2;
inline constexpr std::int32_t kLineKernelColumns = 256;

// Converts the line at `first` into values[0, columns) when it has exactly
// `columns` fields, each a number of at most 15 digits (sign, point or
// separator, exponent of at most 3 digits) that Clinger's fast path takes,
// and ends with a line feed well before `last`. Returns the start of the
// next line, or null, having converted nothing, for a line it leaves to the
// usual way.
using LineKernel = const char* (*)(const char* first, const char* last, char decimal_separator,
                                   char delimiter, std::int32_t columns, double* values);

// The kernel of the chosen path; null on the portable path.
LineKernel line_kernel();

}  // namespace zivuvi
