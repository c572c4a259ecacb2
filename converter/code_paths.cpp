#include "code_paths.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vector_paths.h"

namespace zivuvi {
namespace {

#if defined(__SSE2__)
constexpr ByteIndexer kPortableIndexer{index_words_sse2, count_bits_portably};
#else
constexpr ByteIndexer kPortableIndexer{index_words_by_words, count_bits_portably};
#endif

constexpr Kernels kPortable{
    CodePath::portable, kPortableIndexer, {nullptr, nullptr}, drop_quotes_bytewise};

#ifdef ZIVUVI_HAS_VECTOR_PATHS
bool runs_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}

bool runs_avx512() {
  return runs_avx2() && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}
#endif

const Kernels& best_kernels() {
  const char* const wanted = std::getenv("ZIVUVI_SIMD");
  const bool portable_wanted = wanted != nullptr && std::strcmp(wanted, "portable") == 0;
  const bool avx2_wanted = wanted != nullptr && std::strcmp(wanted, "avx2") == 0;
  for (const CodePath path : {CodePath::avx512, CodePath::avx2}) {
    if (portable_wanted || (path == CodePath::avx512 && avx2_wanted)) continue;
    if (const Kernels* kernels = kernels_of(path)) return *kernels;
  }
  return kPortable;
}

}  // namespace

const Kernels* kernels_of(CodePath path) {
  switch (path) {
    case CodePath::portable:
      return &kPortable;
#ifdef ZIVUVI_HAS_VECTOR_PATHS
    case CodePath::avx2: {
      // Rows made at first use: the kernels are another file's.
      static const Kernels avx2{CodePath::avx2,
                                {index_words_avx2, count_bits_by_popcnt},
                                kAvx2LineKernels,
                                drop_quotes_avx2};
      return runs_avx2() ? &avx2 : nullptr;
    }
    case CodePath::avx512: {
      // Most AVX-512 processors since Ice Lake and Zen 4 also compress bytes
      // (VBMI2).
      static const Kernels avx512{
          CodePath::avx512,
          {index_words_avx512, count_bits_by_popcnt},
          kAvx512LineKernels,
          __builtin_cpu_supports("avx512vbmi2") ? drop_quotes_avx512 : drop_quotes_avx2};
      return runs_avx512() ? &avx512 : nullptr;
    }
#endif
    default:
      return nullptr;
  }
}

const Kernels& chosen_kernels() {
  static const Kernels& chosen = best_kernels();
  return chosen;
}

const char* name_of(CodePath path) {
  return path == CodePath::portable ? "portable" : path == CodePath::avx2 ? "avx2" : "avx512";
}

}  // namespace zivuvi
