// The count of one byte value gives std::count's answer on every code path,
// whatever the range's length and alignment, and whichever bytes surround
// the ones counted (the word-at-a-time count must not let a byte's carry or
// high bit spill into its neighbour's).
#include "byte_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "code_path_fixture.h"

namespace zivuvi {
namespace {

class ByteCount : public OnCodePath {};

INSTANTIATE_TEST_SUITE_P(Paths, ByteCount,
                         testing::Values(CodePath::portable, CodePath::avx2, CodePath::avx512),
                         code_path_name);

TEST_P(ByteCount, CountsAsStdCountAtEveryLengthAndAlignment) {
  // Neighbours one bit or one carry away from the counted byte.
  const char alphabet[] = {';', ':', '<', '\n', '\v', '\0', '\x01', '\x7f', '\x80', '\xff', '7'};
  constexpr std::size_t kSize = 200;
  std::mt19937 random(7);
  for (const char wanted : {';', '\n', '\0', '\xff', '\x80'}) {
    // Exactly the bytes in use, so that a read past them is caught under
    // AddressSanitizer.
    const auto text = std::make_unique<char[]>(kSize);
    for (int round = 0; round < 4; ++round) {
      for (std::size_t i = 0; i < kSize; ++i)
        text[i] = alphabet[random() % sizeof alphabet];
      if (round == 3) std::fill(text.get(), text.get() + kSize, wanted);
      for (std::size_t start = 0; start < 40; ++start) {
        for (std::size_t length = 0; start + length <= kSize; ++length) {
          const char* const first = text.get() + start;
          ASSERT_EQ(count_bytes(first, first + length, wanted),
                    std::count(first, first + length, wanted))
              << "byte " << int(static_cast<unsigned char>(wanted)) << ", start " << start
              << ", length " << length << ", round " << round;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zivuvi
