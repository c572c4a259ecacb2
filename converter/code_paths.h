// The code paths: one table of the functions each instruction set has for the
// steps that read every byte, chosen once at start-up as the best this
// processor runs. Every path gives the same bits.
#pragma once

#include <cstdint>

#include "line_index.h"
#include "line_kernel.h"
#include "quotes.h"

namespace zivuvi {

enum class CodePath : std::uint8_t { portable, avx2, avx512 };

struct Kernels {
  CodePath path;
  ByteIndexer index_bytes;
  // Whole lines and pieces of lines of the plainest numbers; null where the
  // path has none, and every line goes the usual way.
  LineKernels line_kernels;
  QuoteDropper drop_quotes;
};

// The best path the processor runs, unless the environment's ZIVUVI_SIMD
// asks for a lesser one, portable or avx2 (a diagnostic): read once.
const Kernels& chosen_kernels();

// Whether the processor lowers its clock while it runs 512-bit vectors and
// for some milliseconds after: Skylake-SP to Cooper Lake. Probed once.
bool lowers_clock_for_avx512();

// The kernels for a table whose text after its first line begins with
// [sample, end): `chosen`, or, where the processor lowers its clock so,
// AVX2's when a quarter or more of the fields are longer than the AVX-512
// lanes take: those fields go the same way on both paths, and would pay the
// lower clock for nothing.
const Kernels& kernels_for_fields(const Kernels& chosen, const char* sample, const char* end,
                                  char delimiter, bool lowers_clock);

// The kernels of `path`, or null where the processor does not run it: tests
// and the fuzz target convert on each path (Tuning::kernels).
const Kernels* kernels_of(CodePath path);

const char* name_of(CodePath path);

}  // namespace zivuvi
