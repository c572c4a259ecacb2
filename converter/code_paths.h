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

// The kernels of `path`, or null where the processor does not run it: tests
// and the fuzz target convert on each path (Tuning::kernels).
const Kernels* kernels_of(CodePath path);

const char* name_of(CodePath path);

}  // namespace zivuvi
