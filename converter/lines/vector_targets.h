// The x86-64 vector instructions, for the functions that use them alone: the
// rest of the tool runs on any x86-64 processor, and the chosen kernels
// (code_paths.h) say which of these functions this one may call.
#pragma once

#include "vector_paths.h"

#ifdef ZIVUVI_HAS_VECTOR_PATHS
// GCC 12 warns of its own AVX-512 intrinsics' undefined vectors (a bug of
// its own), wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#define ZIVUVI_AVX2 __attribute__((target("avx2,bmi,popcnt")))
#define ZIVUVI_AVX512 __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
#endif
