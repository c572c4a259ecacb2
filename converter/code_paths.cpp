#include "code_paths.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kernel_fields.h"
#include "vector_paths.h"

#ifdef ZIVUVI_HAS_VECTOR_PATHS
#include <cpuid.h>
#endif

namespace zivuvi {
namespace {

#if defined(__SSE2__)
constexpr ByteIndexer kPortableIndexer{index_words_sse2, count_bits_portably};
#else
constexpr ByteIndexer kPortableIndexer{index_words_by_words, count_bits_portably};
#endif

constexpr Kernels kPortable{
    CodePath::portable, kPortableIndexer, {nullptr, nullptr}, drop_quotes_bytewise};

// Whether a quarter or more of the sample's fields are longer than a lane;
// a sample of fewer fields than a few lines' says nothing.
bool mostly_long_fields(const char* sample, const char* end, char delimiter) {
  constexpr std::int64_t kFewestFields = 64;
  std::int64_t fields = 0;
  std::int64_t long_fields = 0;
  const char* field = sample;
  for (const char* p = sample; p != end; ++p) {
    if (*p != delimiter && *p != '\n') continue;
    ++fields;
    if (p - field > static_cast<std::ptrdiff_t>(kLaneBytes)) ++long_fields;
    field = p + 1;
  }
  return fields >= kFewestFields && 4 * long_fields >= fields;
}

#ifdef ZIVUVI_HAS_VECTOR_PATHS
bool runs_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}

bool runs_avx512() {
  return runs_avx2() && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// Intel's family 6, model 0x55: Skylake-SP and -X, Cascade Lake, Cooper Lake.
// A scalar loop right after 16 KiB of 512-bit compares ran 1.27x its time
// on such a Xeon; later processors lower their clock little or not at all.
bool probe_lowers_clock_for_avx512() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
  // "GenuineIntel", in the order cpuid gives its words.
  if (ebx != 0x756E6547 || edx != 0x49656E69 || ecx != 0x6C65746E) return false;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const unsigned family = (eax >> 8) & 0xF;
  const unsigned model = ((eax >> 4) & 0xF) | ((eax >> 12) & 0xF0);
  return family == 6 && model == 0x55;
}
#else
bool probe_lowers_clock_for_avx512() {
  return false;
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

bool lowers_clock_for_avx512() {
  static const bool lowers_clock = probe_lowers_clock_for_avx512();
  return lowers_clock;
}

const Kernels& kernels_for_fields(const Kernels& chosen, const char* sample, const char* end,
                                  char delimiter, bool lowers_clock) {
  if (chosen.path == CodePath::avx512 && lowers_clock &&
      mostly_long_fields(sample, end, delimiter)) {
    if (const Kernels* avx2 = kernels_of(CodePath::avx2)) return *avx2;
  }
  return chosen;
}

const Kernels& chosen_kernels() {
  static const Kernels& chosen = best_kernels();
  return chosen;
}

const char* name_of(CodePath path) {
  return path == CodePath::portable ? "portable" : path == CodePath::avx2 ? "avx2" : "avx512";
}

}  // namespace zivuvi
