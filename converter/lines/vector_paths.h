// Whether the compiler offers the x86-64 vector instructions, which the
// functions of the vector code paths are built with (vector_targets.h): a
// header without the intrinsics, for those that only declare them.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZIVUVI_HAS_VECTOR_PATHS 1
#endif
